// Loopback listener and message decoder for the draw-server tests.
#include "support/draw_server_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Receives draw-server traffic over loopback and decodes it. A worker thread runs Serve, which
// accepts one connection at a time, reads it to its end and stores the bytes under mutex_;
// WaitForConnections sleeps on finished_ until enough are stored, and ParseDrawMessages splits the
// bytes of one connection. The thread waits on sockets for at most POLL_MS milliseconds at a time,
// so that it notices stop_ soon after it is set.
constexpr int POLL_MS = 20;

int BindLoopback(int* port) {
    int handle = socket(AF_INET, SOCK_STREAM, 0);
    if (handle < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port; getsockname below reads the choice back.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(handle);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof(address);
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return handle;
}

bool Readable(int handle) {
    pollfd entry{handle, POLLIN, 0};
    // A hangup or an error also counts as readable, so the recv that follows gets to report it. A
    // timeout and a failed poll both give false.
    return poll(&entry, 1, POLL_MS) > 0;
}

}  // namespace

DrawServerListener::DrawServerListener() {
    listen_socket_ = BindLoopback(&port_);
    if (listen(listen_socket_, 64) != 0) {
        close(listen_socket_);
        throw std::runtime_error("listen failed");
    }
    // Started last: port_ and the listening socket are ready by then, and a throw above leaves no
    // running thread behind.
    thread_ = std::thread([this] { Serve(); });
}

DrawServerListener::~DrawServerListener() {
    // Has to come before the join, as the loops in Serve and ReadUntilClosed run until stop_ is
    // set.
    stop_ = true;
    thread_.join();
    if (listen_socket_ >= 0)
        close(listen_socket_);
}

void DrawServerListener::CloseListeningSocket() {
    stop_ = true;
    // The thread is joined before the close so that it cannot poll a descriptor already given
    // back.
    thread_.join();
    close(listen_socket_);
    listen_socket_ = -1;
    // The destructor joins without asking, and joining a thread object that holds no thread
    // throws; this empty one keeps that join valid.
    thread_ = std::thread([] {});
}

std::string DrawServerListener::ReadUntilClosed(int connection) {
    std::string bytes;
    char buffer[4096];
    while (!stop_) {
        if (!Readable(connection))
            continue;
        ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
        // Zero means the client has closed, a negative value an error; either way the bytes read
        // so far are kept.
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void DrawServerListener::Serve() {
    while (!stop_) {
        if (!Readable(listen_socket_))
            continue;
        int connection = accept(listen_socket_, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::string bytes = ReadUntilClosed(connection);
        close(connection);
        // Locked only after the connection is read, so a slow client does not hold up a waiting
        // test.
        std::lock_guard<std::mutex> guard(mutex_);
        connections_.push_back(std::move(bytes));
        finished_.notify_all();
    }
}

std::vector<std::string> DrawServerListener::WaitForConnections(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    // On a timeout the connections finished so far are returned, so the caller has to check how
    // many it got.
    finished_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                       [&] { return connections_.size() >= count; });
    return connections_;
}

bool ParseDrawMessages(const std::string& bytes, std::vector<DrawMessage>& messages) {
    messages.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            return false;
        int32_t count = 0;
        DrawMessage message{};
        std::memcpy(&count, bytes.data() + at, 4);
        std::memcpy(&message.code, bytes.data() + at + 4, 4);
        at += 8;
        // The sign is tested first because the cast would turn a negative count into a huge size.
        // A message of 2 points takes 8 + 2 * 12 = 32 bytes. On failure, messages keeps those
        // decoded before the bad one.
        if (count <= 0 || bytes.size() - at < static_cast<size_t>(count) * 12)
            return false;
        for (int32_t i = 0; i < count; i++) {
            float xyz[3];
            std::memcpy(xyz, bytes.data() + at, 12);
            message.points.push_back(Vec3{xyz[0], xyz[1], xyz[2]});
            at += 12;
        }
        messages.push_back(std::move(message));
    }
    return true;
}

int UnusedLoopbackPort() {
    int port = 0;
    int handle = BindLoopback(&port);
    close(handle);
    return port;
}
