// A stand-in for the draw server: a loopback listener that collects what the client sends, and a
// decoder of its messages (point count, code, points).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mathlib.h"

// Listens on 127.0.0.1 on a port the system picks. A thread accepts the connections one after
// another and keeps the bytes of each once the client has closed it.
class DrawServerListener {
public:
    DrawServerListener();
    ~DrawServerListener();
    DrawServerListener(const DrawServerListener&) = delete;
    DrawServerListener& operator=(const DrawServerListener&) = delete;

    int port() const { return port_; }

    // Waits up to timeout_ms until count connections have been closed by the client, then
    // returns the bytes of every finished connection, in the order they were accepted.
    std::vector<std::string> WaitForConnections(size_t count, int timeout_ms = 5000);

    // Stops listening at once: connections not accepted yet are reset by the system.
    void CloseListeningSocket();

private:
    void Serve();
    std::string ReadUntilClosed(int connection);

    int listen_socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::string> connections_;
    std::thread thread_;
};

struct DrawMessage {
    int32_t code;
    std::vector<Vec3> points;
};

// Splits the bytes of one connection into messages. False when the bytes do not end exactly on
// a message boundary or a point count is not positive.
bool ParseDrawMessages(const std::string& bytes, std::vector<DrawMessage>& messages);

// A loopback port that nobody listens on (bound, then released at once).
int UnusedLoopbackPort();
