// The wide-area TCP exchange against a server on the loopback: the whole
// answer comes back, and a server that trickles its answer a byte at a time
// is given up at the deadline instead of holding the wide-area thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TcpExchange.h"
#include "platform/win/UniqueResource.h"

namespace {

class TcpExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }

    void SetUp() override {
        listener.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(listener);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
    }

    void TearDown() override {
        done = true;
        if (server.joinable()) server.join();
    }

    // Accepts one connection, reads the framed query and sends `reply` in
    // pieces of `piece` bytes, `gapMs` apart; holds the connection open
    // until the test is done.
    void Serve(std::vector<uint8_t> reply, size_t piece, DWORD gapMs) {
        server = std::thread([this, reply = std::move(reply), piece, gapMs] {
            UniqueSocket peer(::accept(listener.get(), nullptr, nullptr));
            if (!peer) return;
            std::vector<uint8_t> got;
            char buffer[512];
            while (got.size() < 2 || got.size() < 2u + ((got[0] << 8) | got[1])) {
                const int n = ::recv(peer.get(), buffer, sizeof buffer, 0);
                if (n <= 0) return;
                got.insert(got.end(), buffer, buffer + n);
            }
            received = std::vector<uint8_t>(got.begin() + 2, got.end());
            for (size_t at = 0; at < reply.size() && !done; at += piece) {
                const int size = static_cast<int>(std::min(piece, reply.size() - at));
                if (::send(peer.get(), reinterpret_cast<const char*>(reply.data() + at), size, 0) != size) return;
                ::Sleep(gapMs);
            }
            while (!done) ::Sleep(10);  // the connection stays open
        });
    }

    static std::vector<uint8_t> Framed(const std::vector<uint8_t>& message) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(message.size() >> 8),
                                    static_cast<uint8_t>(message.size())};
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }

    UniqueSocket listener;
    sockaddr_in address{};
    std::thread server;
    std::atomic<bool> done{false};
    std::vector<uint8_t> received;  // the query as the server read it
    const std::vector<uint8_t> query = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 1};
};

TEST_F(TcpExchangeTest, TheQueryGoesFramedAndTheWholeAnswerComesBack) {
    const std::vector<uint8_t> reply(300, 0xAB);
    Serve(Framed(reply), 100, 10);
    std::vector<uint8_t> answer;
    ASSERT_TRUE(TcpExchange(address, query, ::GetTickCount64() + 5000, answer));
    EXPECT_EQ(answer, reply);
    done = true;
    server.join();
    EXPECT_EQ(received, query);
}

// One byte every 200 ms is never 3 s without data, yet the 64-byte answer
// would take 13 s: the exchange fails at its 1 s deadline.
TEST_F(TcpExchangeTest, AnAnswerTrickledAByteAtATimeFailsAtTheDeadline) {
    Serve(Framed(std::vector<uint8_t>(64, 0xAB)), 1, 200);
    std::vector<uint8_t> answer;
    const uint64_t start = ::GetTickCount64();
    EXPECT_FALSE(TcpExchange(address, query, start + 1000, answer));
    const uint64_t took = ::GetTickCount64() - start;
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 3000u);  // bounds the wait: without a deadline it takes 13 s
}

// A server that takes the query and says nothing.
TEST_F(TcpExchangeTest, ASilentServerFailsAtTheDeadline) {
    Serve({}, 1, 0);
    std::vector<uint8_t> answer;
    const uint64_t start = ::GetTickCount64();
    EXPECT_FALSE(TcpExchange(address, query, start + 500, answer));
    EXPECT_LT(::GetTickCount64() - start, 2500u);
}

// Nothing listens on the port: the refusal ends the exchange, long before
// its deadline.
TEST_F(TcpExchangeTest, ARefusedConnectionFailsAtOnce) {
    listener.reset();
    std::vector<uint8_t> answer;
    const uint64_t start = ::GetTickCount64();
    EXPECT_FALSE(TcpExchange(address, query, start + 20000, answer));
    EXPECT_LT(::GetTickCount64() - start, 10000u);  // bounds the wait
}

}  // namespace
