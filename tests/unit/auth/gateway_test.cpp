/*
 * Tests checkGateway against an HTTPS stub on the fixed gateway port. The key is judged by status
 * alone: 200 accepts, 401 and 403 reject, and any other status is reported as a plain gateway
 * error. A silent gateway fails once the given time limit passes.
 */
#include "auth/gateway.hpp"

#include <gtest/gtest.h>

#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The test build's gateway is https://127.0.0.1:47801/v1.
constexpr int kGatewayPort = 47801;

class GatewayTest : public TempDirTest {};

TEST_F(GatewayTest, JudgesTheKeyByStatusAlone) {
    struct Case {
        int status;
        std::string message;  // empty: accepted
    } cases[] = {
        {200, ""},
        {401, "gateway rejected the key (401 Unauthorized)"},
        {403, "gateway rejected the key (403 Forbidden)"},
        {404, "gateway returned 404 Not Found"},
        {500, "gateway returned 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        // The body is deliberately not JSON, which shows that only the status is read.
        HttpsStub gw({{"GET /v1/models", {{"status", c.status}, {"body", "not json at all"}}}}, kGatewayPort);
        ASSERT_TRUE(gw.started()) << gw.failure();
        auto st = auth::checkGateway("gw-key");
        if (c.message.empty()) EXPECT_TRUE(st) << st.error().message();
        else {
            ASSERT_FALSE(st) << c.status;
            EXPECT_EQ(st.error().message(), c.message);
        }
        auto reqs = gw.requests();
        ASSERT_EQ(reqs.size(), 1u);
        // The key travels as a Bearer authorization header on the single request.
        EXPECT_EQ(reqs[0].headers.value("authorization", ""), "Bearer gw-key");
    }
}

TEST_F(GatewayTest, SilentGatewayNamesTheBaseURLAfterTheTimeLimit) {
    HttpsStub gw({{"GET /v1/models", {{"hang", true}}}}, kGatewayPort);
    ASSERT_TRUE(gw.started()) << gw.failure();
    // A 300 ms limit keeps the test short. The message must name the base URL and the failed GET
    // but never the key.
    auto st = auth::checkGateway("gw-key", 300ms);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("reach https://127.0.0.1:47801/v1: Get \"https://127.0.0.1:47801/v1/models\": "))
        << st.error().message();
    EXPECT_EQ(st.error().message().find("gw-key"), std::string::npos);
}

}  // namespace
