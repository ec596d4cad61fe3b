/*
 * Compares the user id the kernel holds for the peer with ours; a failed lookup counts as a
 * stranger.
 */
#include "app/handover/InstanceWire.h"

#include <sys/socket.h>
#include <unistd.h>

namespace fetchwell {

bool instancewire::peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

}  // namespace fetchwell
