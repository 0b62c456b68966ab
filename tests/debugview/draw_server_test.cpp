// The draw-server client against a loopback listener of the test's own.
#include "debugview/draw_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "support/draw_server_fixtures.h"
#include "support/geometry_fixtures.h"
#include "support/test_support.h"

namespace {

// With three points its message takes 8 + 3 × 12 = 44 bytes, the size several tests rely on. Its
// coordinates, -32.5 included, are exact as floats, so they can be compared with plain equality.
Winding* Triangle() {
    return MakeWinding({{0, 0, 0}, {64, 0, 0}, {0, -32.5f, 8}});
}

// The port, the open connection, the compile settings and the thread count are all process-wide.
// They are reset before each test and again after it, so that a test that stops halfway leaves
// nothing behind for the next.
class DrawServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDrawServer();
        ResetCompileSettings();
        ResetThreads();
    }
    void TearDown() override {
        ResetDrawServer();
        ResetCompileSettings();
        ResetThreads();
    }
};

TEST_F(DrawServerTest, TriangleWithCode2IsOne44ByteMessage) {
    DrawServerListener listener;
    // The port has to be set before ConnectDrawServer, which takes no argument and finds the
    // listener through this variable.
    draw_server_port = listener.port();
    WindingHolder w(Triangle());
    ConnectDrawServer();
    EXPECT_EQ(DrawServerConnected(), 1);
    SendDrawWinding(w.w, DRAW_CODE_HIDDEN);
    DisconnectDrawServer();
    EXPECT_EQ(DrawServerConnected(), 0);

    std::vector<std::string> received = listener.WaitForConnections(1);
    ASSERT_EQ(received.size(), 1u);
    const std::string& bytes = received[0];
    ASSERT_EQ(bytes.size(), 44u);
    // A message is two 32-bit integers, the point count and the code, followed by x, y and z as
    // floats for each point. Copying with memcpy avoids reading integers and floats through a char
    // pointer that may not be aligned for them.
    int32_t header[2];
    float points[9];
    std::memcpy(header, bytes.data(), 8);
    std::memcpy(points, bytes.data() + 8, 36);
    EXPECT_EQ(header[0], 3);
    EXPECT_EQ(header[1], 2);
    const float expected[9] = {0, 0, 0, 64, 0, 0, 0, -32.5f, 8};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(points[i], expected[i]) << "float " << i;
}

TEST_F(DrawServerTest, EachPolygonIsOneMessageInSendingOrder) {
    DrawServerListener listener;
    draw_server_port = listener.port();
    WindingHolder triangle(Triangle());
    WindingHolder square(MakeWinding({{0, 0, 0}, {0, 16, 0}, {16, 16, 0}, {16, 0, 0}}));
    ConnectDrawServer();
    SendDrawWinding(square.w, DRAW_CODE_VISIBLE);
    SendDrawWinding(triangle.w, DRAW_CODE_NO_TEXTURE);
    SendDrawWinding(square.w, DRAW_CODE_HIDDEN);
    DisconnectDrawServer();
    // A second short connection, as the tree build makes one per brush list.
    ConnectDrawServer();
    SendDrawWinding(triangle.w, DRAW_CODE_VISIBLE);
    DisconnectDrawServer();

    // The first connection is closed before the second is opened, so received[0] holds the three
    // messages and received[1] the single one.
    std::vector<std::string> received = listener.WaitForConnections(2);
    ASSERT_EQ(received.size(), 2u);
    std::vector<DrawMessage> first;
    ASSERT_TRUE(ParseDrawMessages(received[0], first));
    ASSERT_EQ(first.size(), 3u);
    // Messages follow each other without a separator: the square takes 8 + 4 × 12 = 56 bytes and
    // the triangle 44, which makes 156 in all.
    EXPECT_EQ(received[0].size(), 56u + 44u + 56u);
    EXPECT_EQ(first[0].code, 0);
    EXPECT_EQ(first[1].code, 1);
    EXPECT_EQ(first[2].code, 2);
    ASSERT_EQ(first[0].points.size(), 4u);
    EXPECT_EQ(first[0].points[2], (Vec3{16, 16, 0}));
    std::vector<DrawMessage> second;
    ASSERT_TRUE(ParseDrawMessages(received[1], second));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].points.size(), 3u);
}

TEST_F(DrawServerTest, NobodyListeningSendsNothingAndFailsNothing) {
    draw_server_port = UnusedLoopbackPort();
    WindingHolder w(Triangle());
    // The macro gives the text of a fatal error raised in the block, or a fixed text if there was
    // none. A refused connection must therefore turn the send and both disconnects into calls
    // without effect.
    std::string message = FATAL_MESSAGE_OF({
        ConnectDrawServer();
        EXPECT_EQ(DrawServerConnected(), 0);
        SendDrawWinding(w.w, DRAW_CODE_HIDDEN);
        DisconnectDrawServer();
        DisconnectDrawServer();  // closing twice is harmless
    });
    EXPECT_EQ(message, "<no fatal error>");
    EXPECT_EQ(DrawServerConnected(), 0);
}

TEST_F(DrawServerTest, AViewerThatWentAwayDoesNotEndTheProcess) {
    DrawServerListener listener;
    draw_server_port = listener.port();
    WindingHolder w(Triangle());
    ConnectDrawServer();
    ASSERT_EQ(DrawServerConnected(), 1);
    // The connection is reset; later sends fail (and would raise a broken-pipe signal).
    listener.CloseListeningSocket();
    // One send would prove little, because TCP may accept data locally before the reset is
    // noticed. Repeating it makes a later send meet the dead connection.
    for (int i = 0; i < 50; i++)
        SendDrawWinding(w.w, DRAW_CODE_VISIBLE);
    DisconnectDrawServer();
    EXPECT_EQ(DrawServerConnected(), 0);
}

TEST_F(DrawServerTest, MessageHoldsAtMostTheLargestWinding) {
    struct Case {
        int points;
        int length;
    };
    // The lengths are 8 + 12 × points, so 776 is a winding of 64 points. A length of 0 means that
    // no message was built, which goes for an empty winding as well as for one point too many.
    const Case cases[] = {
        {1, 20}, {3, 44}, {MAX_POINTS_ON_WINDING, 776}, {MAX_POINTS_ON_WINDING + 1, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        std::vector<Vec3> points(static_cast<size_t>(c.points), Vec3{1, 2, 3});
        WindingHolder w(MakeWinding(points));
        // The 64 spare bytes lie beyond the size passed to BuildDrawMessage, so the byte after the
        // longest message can still be read and compared with the fill value.
        unsigned char buffer[DRAW_MESSAGE_BUFFER + 64];
        std::memset(buffer, 0xAB, sizeof(buffer));
        int length = BuildDrawMessage(w.w, 7, buffer, DRAW_MESSAGE_BUFFER);
        EXPECT_EQ(length, c.length);
        // Nothing is written past the message.
        EXPECT_EQ(buffer[c.length > 0 ? c.length : 0], 0xAB);
    }
    WindingHolder w(Triangle());
    // One byte less than the 44 the triangle needs: the result is 0 and not a shortened message.
    unsigned char small[43];
    EXPECT_EQ(BuildDrawMessage(w.w, 2, small, sizeof(small)), 0);
}

// Every work item sends two polygons carrying its own index in one connection.
void SendTwoPolygonsForItem(int32_t index) {
    WindingHolder w(Triangle());
    ConnectDrawServer();
    // The item's index serves as the code, so the receiving side can tell which item a polygon
    // came from.
    SendDrawWinding(w.w, index);
    SendDrawWinding(w.w, index);
    DisconnectDrawServer();
}

TEST_F(DrawServerTest, WorkerThreadsNeverShareAConnection) {
    DrawServerListener listener;
    draw_server_port = listener.port();
    compile_settings.draw_server_enabled = 1;
    thread_count = 4;
    const int items = 40;
    RunWorkItems(items, 0, SendTwoPolygonsForItem);

    std::vector<std::string> received = listener.WaitForConnections(items);
    // Connections may arrive in any order, so the codes are gathered in a set. Two equal codes per
    // connection show that no polygon strayed into another item's stream, and 40 different codes
    // show that no item was lost or sent twice.
    ASSERT_EQ(received.size(), static_cast<size_t>(items));
    std::set<int32_t> codes;
    for (const std::string& bytes : received) {
        std::vector<DrawMessage> messages;
        ASSERT_TRUE(ParseDrawMessages(bytes, messages));
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].code, messages[1].code);
        codes.insert(messages[0].code);
    }
    EXPECT_EQ(codes.size(), static_cast<size_t>(items));
}

TEST_F(DrawServerTest, ResetPointsTheClientBackAtTheDefaultPort) {
    // The tests overwrite the port, so the fixture depends on ResetDrawServer restoring it as well
    // as closing the connection.
    draw_server_port = 12345;
    ResetDrawServer();
    EXPECT_EQ(draw_server_port, DRAW_SERVER_PORT);
}

}  // namespace
