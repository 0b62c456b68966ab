// Client of the draw server: a viewer on the same machine that receives polygons over TCP, one
// message per polygon (point count, code, points).
#pragma once

#include <cstdint>

struct Winding;

// Port the viewer listens on by default.
constexpr int DRAW_SERVER_PORT = 25001;
// Size of the message buffer; a polygon of MAX_POINTS_ON_WINDING points needs 776 bytes.
constexpr int DRAW_MESSAGE_BUFFER = 1024;

// Codes sent with brush side polygons.
constexpr int32_t DRAW_CODE_VISIBLE = 0;     // textured side marked visible
constexpr int32_t DRAW_CODE_NO_TEXTURE = 1;  // side without texture (on a split plane)
constexpr int32_t DRAW_CODE_HIDDEN = 2;      // textured side not marked visible

// Port that ConnectDrawServer uses (loopback, IPv4); DRAW_SERVER_PORT unless a test points it
// at a port of its own.
extern int32_t draw_server_port;

// Takes the work lock (the connection is one module-wide value shared by the worker threads) and
// connects to the viewer. A viewer that does not answer is no error: the sends then do nothing.
// Every ConnectDrawServer must be followed by DisconnectDrawServer on the same thread, and the
// caller must not hold the work lock already.
void ConnectDrawServer();
// Sends one polygon with its code; nothing without a connection.
void SendDrawWinding(const Winding* w, int32_t code);
// Closes the connection, if any, and releases the work lock taken by ConnectDrawServer.
void DisconnectDrawServer();

// 1 while a connection is open (between a successful ConnectDrawServer and DisconnectDrawServer).
int DrawServerConnected();

// Builds the message of one polygon into buffer (at least 8 + 12 × points bytes): returns its
// length, or 0 for a winding of no or more than MAX_POINTS_ON_WINDING points.
int BuildDrawMessage(const Winding* w, int32_t code, unsigned char* buffer, int buffer_size);

// Closes any open connection and points the client at DRAW_SERVER_PORT again.
void ResetDrawServer();
