#pragma once

// Acting as another local user in a test: a process of "nobody", working in a folder it entered
// before it became that user. It needs root; a test without it skips.

#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fetchwell::test {

// A child process that does `act`, answers its letter and keeps what it opened until end() or
// until this object goes. As another local user (nobody) it answers 'u' when it could not become
// that user. With `in`, it works in that folder, entered before it becomes the other user: names
// relative to it reach there whatever the folders above the sandbox let others do (the machine's
// TMPDIR may lie in a folder closed to them); it answers 'c' when it could not enter.
class HoldingProcess {
public:
    enum class As { anotherUser, thisUser };
    explicit HoldingProcess(const std::function<char()>& act, As as = As::anotherUser,
                            const std::filesystem::path& in = {}) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const gid_t nobody = 65534;
            const bool entered = in.empty() || ::chdir(in.c_str()) == 0;
            const bool became =
                as == As::thisUser || (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                                       ::setresuid(nobody, nobody, nobody) == 0);
            const char answer = !entered ? 'c' : became ? act() : 'u';
            (void)!::write(ready[1], &answer, 1);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        if (::read(ready[0], &answer_, 1) != 1) answer_ = 0;
        ::close(ready[0]);
        release_ = release[1];
    }
    ~HoldingProcess() { end(); }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    char answer() const { return answer_; }
    // Lets it end, and waits for that.
    void end() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ <= 0) return;
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    char answer_ = 0;
};

}  // namespace fetchwell::test
