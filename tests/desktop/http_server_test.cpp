// The local HTTP server that stands in for every web address in the desktop tests,
// driven by curl as an independent client.
#include "support/http_server.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {
namespace {

TEST(HttpServer, RecordsEachRequestAndSendsTheScriptedAnswer) {
    HttpServer server([](const Request& request) {
        Response response;
        response.status = request.target == "/missing" ? 404 : 201;
        response.headers["X-Echo-Length"] = std::to_string(request.body.size());
        response.body = request.method + " " + request.target;
        return response;
    });
    TempDir dir;
    const std::string large(2 * 1024 * 1024, 'z');
    writeFile(dir.file("large"), large);
    const struct {
        std::vector<std::string> curlArguments;
        std::string method, target, body;
        int status;
    } rows[] = {
        {{"-H", "X-Probe: one"}, "GET", "/list?page=2&q=a%20b", "", 201},
        {{"-H", "x-probe: one", "--data-binary", "a\r\n\r\nb"}, "POST", "/inference", "a\r\n\r\nb", 201},
        {{"-H", "X-PROBE: one", "-H", "Expect: 100-continue", "--data-binary", "@" + dir.file("large")}, "PUT", "/upload", large, 201},
        {{"-H", "X-Probe: one"}, "GET", "/missing", "", 404},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.target);
        std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "-i", "-X", row.method, "-w", "\n%{http_code}"};
        argv.insert(argv.end(), row.curlArguments.begin(), row.curlArguments.end());
        argv.push_back(server.url(row.target));
        const auto result = run(argv);
        ASSERT_TRUE(result.ok()) << result.err;
        const std::string answer = "\r\n\r\n" + row.method + " " + row.target + "\n" + std::to_string(row.status);
        EXPECT_TRUE(result.out.ends_with(answer)) << result.out;
        EXPECT_NE(result.out.find("X-Echo-Length: " + std::to_string(row.body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(result.out.find("Connection: close\r\n"), std::string::npos);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), i + 1);
        const Request& seen = requests.back();
        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.target, row.target);
        EXPECT_EQ(seen.body, row.body);
        ASSERT_TRUE(seen.headers.count("x-probe"));
        EXPECT_EQ(seen.headers.at("X-Probe"), "one");
    }
}

}  // namespace
}  // namespace zelvo::test
