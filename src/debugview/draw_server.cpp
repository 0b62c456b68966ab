// Draw server client over an IPv4 stream socket to the loopback interface.
#include "debugview/draw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "common/errors.h"
#include "common/threads.h"
#include "geometry/winding.h"

int32_t draw_server_port = DRAW_SERVER_PORT;

namespace {

constexpr int NO_SOCKET = -1;
// A viewer that accepts but stops reading must not hold the compile (and the work lock) forever.
constexpr int SEND_TIMEOUT_SECONDS = 5;

int draw_socket = NO_SOCKET;
int network_started = 0;

// This platform's sockets need no library start; the flag records that the start is done.
void StartNetwork() {
    if (network_started)
        return;
    network_started = 1;
}

void CloseDrawSocket() {
    if (draw_socket == NO_SOCKET)
        return;
    close(draw_socket);
    draw_socket = NO_SOCKET;
}

void SetSendTimeout(int socket_handle) {
    timeval timeout{};
    timeout.tv_sec = SEND_TIMEOUT_SECONDS;
    setsockopt(socket_handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

void ConnectDrawServer() {
    ThreadLock();
    StartNetwork();
    CloseDrawSocket();  // a connection left open by an unpaired call is not leaked
    int socket_handle = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_handle < 0)
        FatalError("draw_socket failed");
    SetSendTimeout(socket_handle);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(draw_server_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(socket_handle);
        return;
    }
    draw_socket = socket_handle;
}

int BuildDrawMessage(const Winding* w, int32_t code, unsigned char* buffer, int buffer_size) {
    int32_t count = w->numpoints;
    if (count <= 0 || count > MAX_POINTS_ON_WINDING)
        return 0;
    int length = 8 + 12 * count;
    if (length > buffer_size)
        return 0;
    std::memcpy(buffer, &count, 4);
    std::memcpy(buffer + 4, &code, 4);
    for (int i = 0; i < count; i++) {
        const float point[3] = {w->p[i].x, w->p[i].y, w->p[i].z};
        std::memcpy(buffer + 8 + 12 * i, point, 12);
    }
    return length;
}

void SendDrawWinding(const Winding* w, int32_t code) {
    if (draw_socket == NO_SOCKET)
        return;
    unsigned char message[DRAW_MESSAGE_BUFFER];
    int length = BuildDrawMessage(w, code, message, sizeof(message));
    if (length == 0)
        return;
    // MSG_NOSIGNAL: a viewer that went away must not end the compile with a broken-pipe signal.
    send(draw_socket, message, static_cast<size_t>(length), MSG_NOSIGNAL);
}

void DisconnectDrawServer() {
    CloseDrawSocket();
    ThreadUnlock();
}

int DrawServerConnected() {
    return draw_socket != NO_SOCKET;
}

void ResetDrawServer() {
    CloseDrawSocket();
    draw_server_port = DRAW_SERVER_PORT;
}
