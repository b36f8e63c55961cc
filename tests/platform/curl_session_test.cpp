#include "platform/linux/curl_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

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

}  // namespace
}  // namespace zelvo
