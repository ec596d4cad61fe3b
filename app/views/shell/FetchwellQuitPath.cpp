#include "app/views/shell/FetchwellQuitPath.h"

#include <QCoreApplication>

#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

FetchwellQuitPath::FetchwellQuitPath(FetchwellViewModel& viewModel, Hooks hooks, QObject* parent)
    : QObject(parent), viewModel_(viewModel), hooks_(std::move(hooks)) {
    patienceTimer_.setSingleShot(true);
    connect(&patienceTimer_, &QTimer::timeout, this, [this] {
        if (hooks_.log) {
            hooks_.log("Pausing the downloads did not finish within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience_).count()) +
                       " s; quitting without waiting further");
        }
        finish();
    });
}

FetchwellQuitPath::~FetchwellQuitPath() { *alive_ = false; }

bool FetchwellQuitPath::request(QuitOrigin origin) {
    if (quitting_) return true;
    // A second quit command while the question is open adds nothing; a signal or the session's
    // end goes ahead without it.
    if (asking_ && origin == QuitOrigin::user) return false;
    if (origin == QuitOrigin::user && hooks_.confirm) {
        QuitQuestion question{viewModel_.activeTasks(), viewModel_.stateSaveProblem(), {}};
        if (question.saveProblem) question.unsaved = viewModel_.tasksNotInStateFile();
        question.linksNotKept = viewModel_.handedLinksNotKept().size();
        // Listed in a file of their own before the question, so that it can name the file.
        if (question.linksNotKept > 0) question.linksFile = viewModel_.setAsideHandedLinks();
        if (!question.active.empty() || !question.unsaved.empty() || question.linksNotKept > 0) {
            asking_ = true;
            const bool goOn = hooks_.confirm(question);
            asking_ = false;
            // Another origin may have started the quit while the question was open.
            if (quitting_) return true;
            if (!goOn) {
                // Still held in memory, and written to the held-links file once it takes writes.
                viewModel_.takeBackHandedLinksSetAside();
                return false;
            }
        }
    }
    quitting_ = true;
    patience_ = origin == QuitOrigin::signal ? hooks_.signalPatience : hooks_.patience;
    deadline_ = (hooks_.now ? hooks_.now() : std::chrono::steady_clock::now()) + patience_;
    if (hooks_.onBegin) hooks_.onBegin();
    patienceTimer_.start(patience_);
    // Also with nothing active: the pause writes the state file, so a save in flight is kept.
    auto done = [this, alive = alive_] {
        if (*alive) finish();
    };
    if (hooks_.prepare) {
        hooks_.prepare(std::move(done));
    } else {
        viewModel_.prepareForTermination(std::move(done));
    }
    return true;
}

void FetchwellQuitPath::finish() {
    if (finished_) return;
    finished_ = true;
    patienceTimer_.stop();
    if (hooks_.exit) {
        hooks_.exit();
    } else {
        QCoreApplication::exit(0);
    }
}

}  // namespace fetchwell
