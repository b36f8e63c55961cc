#include "platform/net/curl_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace zelvo {
namespace {

platform::HttpResult send(platform::HttpRequest request) {
    linux_platform::CurlSession session;
    std::promise<platform::HttpResult> done;
    session.dataTask(std::move(request), [&](platform::HttpResult result) { done.set_value(std::move(result)); });
    return done.get_future().get();
}

TEST(CurlSession, PostsTheBodyExactlyWithOnlyTheGivenHeader) {
    test::HttpServer server([](const test::Request&) { return test::Response{201, {}, " transcript \n"}; });
    // A configured proxy must not see requests to the loopback server.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    const char multipart[] = "--B\r\nbinary\0\xff data\r\n--B--\r\n";
    std::string body(multipart, sizeof multipart - 1);
    body += std::string(2 << 20, 'x');  // large enough that curl would ask for 100-continue
    platform::HttpRequest request{server.url("/inference"), "POST", 300.0,
                                  {{"Content-Type", "multipart/form-data; boundary=B"}}, body};
    const auto result = send(request);
    ::unsetenv("http_proxy");

    EXPECT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.body, " transcript \n");
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/inference");
    EXPECT_EQ(received[0].body, body);
    EXPECT_EQ(received[0].headers.at("Content-Type"), "multipart/form-data; boundary=B");
    EXPECT_EQ(received[0].headers.count("Expect"), 0u) << "no 100-continue round trip";
    EXPECT_EQ(received[0].headers.count("Cookie"), 0u);
}

TEST(CurlSession, TransportFailuresAreErrorsNotBodies) {
    int freePort;
    {
        test::HttpServer gone([](const test::Request&) { return test::Response{}; });
        freePort = gone.port();
    }
    const auto refused = send({"http://127.0.0.1:" + std::to_string(freePort) + "/inference", "POST", 5.0, {}, "x"});
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->find("onnect"), std::string::npos) << *refused.error;
    EXPECT_FALSE(refused.body);

    test::HttpServer slow([](const test::Request&) { return test::Response{200, {}, "late", 5.0}; });
    const auto late = send({slow.url("/inference"), "POST", 0.3, {}, "x"});
    ASSERT_TRUE(late.error);
    EXPECT_NE(late.error->find("imeout"), std::string::npos) << *late.error;
}

// Each over-limit answer stalls for longer than the request may take right after the
// point where the limit shows: from the declared length, or from the bytes past it. A
// session that waited for more would end with a time-out instead.
TEST(CurlSession, ABodyPastTheLimitFailsTheRequestAsSoonAsItShows) {
    constexpr std::size_t kLimit = 4096;
    struct Case {
        std::string name;
        std::size_t bodyBytes;
        bool declared;
        std::uint64_t stallAfter;  // body bytes sent before the stall; 0 for none
        bool fits;
    };
    const std::vector<Case> cases = {
        {"a declared length past the limit", 1 << 20, true, 1024, false},
        {"no declared length, past the limit", 1 << 20, false, 2 * kLimit, false},
        {"no declared length, one byte past the limit", kLimit + 1, false, 0, false},
        {"a declared length of exactly the limit", kLimit, true, 0, true},
        {"no declared length, exactly the limit", kLimit, false, 0, true},
    };
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpServer server([&](const test::Request&) {
            test::Response response{200, {}, bytes.substr(0, c.bodyBytes)};
            response.withoutLength = !c.declared;
            response.pauseEvery = c.stallAfter;
            response.pauseSeconds = 60;
            return response;
        });
        platform::HttpRequest request{server.url("/version.txt"), "GET", 10.0};
        request.maxBodyBytes = kLimit;
        const auto result = send(request);
        if (c.fits) {
            EXPECT_FALSE(result.error) << *result.error;
            EXPECT_EQ(result.status, 200);
            EXPECT_TRUE(result.body == bytes.substr(0, kLimit)) << "the whole body";
        } else {
            EXPECT_EQ(result.error, "The response is larger than 4 KB.");
            EXPECT_FALSE(result.body);
        }
    }
}

}  // namespace
}  // namespace zelvo
