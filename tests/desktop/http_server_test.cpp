// The local HTTP server that stands in for every web address in the desktop tests,
// driven by curl as an independent client.
#include "support/http_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {
namespace {

// Each row runs curl once and checks both ends: what curl printed and what the server recorded.
// The handler echoes method and target, so the last row must end in "GET /missing" and then 404,
// while the first must bring its query back as sent, with %20 undecoded.
TEST(HttpServer, RecordsEachRequestAndSendsTheScriptedAnswer) {
    HttpServer server([](const Request& request) {
        Response response;
        response.status = request.target == "/missing" ? 404 : 201;
        response.headers["X-Echo-Length"] = std::to_string(request.body.size());
        response.body = request.method + " " + request.target;
        return response;
    });
    TempDir dir;
    // At two mebibytes this exceeds what Linux takes as a single command-line argument, so curl
    // reads it from the file through @.
    const std::string large(2 * 1024 * 1024, 'z');
    writeFile(dir.file("large"), large);
    // The POST body holds a blank line of its own: a server that looked for the last blank line to
    // find the body would record only "b".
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
        // With -i the head is printed before the body, and -w adds the status after it. The
        // --noproxy option keeps a proxy set in the environment from taking the request.
        std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "-i", "-X", row.method, "-w", "\n%{http_code}"};
        argv.insert(argv.end(), row.curlArguments.begin(), row.curlArguments.end());
        argv.push_back(server.url(row.target));
        const auto result = run(argv);
        ASSERT_TRUE(result.ok()) << result.err;
        // Only the end of the output is compared, because the headers come first and an interim
        // 100 answer to the upload's Expect would be printed there too.
        const std::string answer = "\r\n\r\n" + row.method + " " + row.target + "\n" + std::to_string(row.status);
        EXPECT_TRUE(result.out.ends_with(answer)) << result.out;
        EXPECT_NE(result.out.find("X-Echo-Length: " + std::to_string(row.body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(result.out.find("Connection: close\r\n"), std::string::npos);

        const auto requests = server.requests();
        // The server lives through all rows, so row i must leave exactly i + 1 records; a request
        // recorded twice or not at all shows here.
        ASSERT_EQ(requests.size(), i + 1);
        const Request& seen = requests.back();
        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.target, row.target);
        EXPECT_EQ(seen.body, row.body);
        // The rows spell this header three ways, and it is looked up in two: both lookups succeed
        // for each row only if names are matched without regard to case.
        ASSERT_TRUE(seen.headers.count("x-probe"));
        EXPECT_EQ(seen.headers.at("X-Probe"), "one");
    }
}

// What the download tests need of it: ranges against a validator, an answer without a
// length, a connection cut in the middle, a body streamed from a file, and pauses.
TEST(HttpServer, ServesRangesPartsAndFilesAsAskedFor) {
    TempDir dir;
    std::string fileBytes(3 * 1024 * 1024 + 5, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two: a block taken
    // 4096 bytes off starts 80 places further in the pattern and is noticed.
    for (std::size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = static_cast<char>(i * 7 % 251);
    writeFile(dir.file("stored"), fileBytes);
    const std::string text = "0123456789";
    const std::string date = "Wed, 01 Jan 2025 00:00:00 GMT";
    const Resource inMemory{text, "", "\"v2\"", date};
    const Resource inFile{"", dir.file("stored"), "\"f1\""};
    // The handler captures the resources by reference; they are declared before the server and so
    // are destroyed after it.
    HttpServer server([&](const Request& request) {
        if (request.target == "/text") return serveResource(request, inMemory);
        if (request.target == "/file") return serveResource(request, inFile);
        // Targets other than /text and /file answer with the same ten bytes, changed only by the
        // one setting their name selects.
        Response response{200, {}, text};
        if (request.target == "/unsized") response.withoutLength = true;
        if (request.target == "/cut") response.cutAfter = 4;
        if (request.target == "/paused") {
            response.pauseEvery = 3;
            response.pauseSeconds = 0.01;
        }
        return response;
    });
    // Ranges count from zero and include both ends: of ten bytes, 2-4 is "234" and 3- is the seven
    // bytes 3 to 9, while 10- starts past the end and gives 416. An If-Range that names the
    // current tag or date keeps the range; the outdated "v1" brings the whole text with 200.
    const struct {
        std::string target;
        std::vector<std::string> headers;
        // Curl exits with 18 when a transfer ends short of its Content-Length, as /cut does with 4
        // of 10 bytes.
        int curlExit;
        int status;
        std::string body;
        std::vector<std::string> headLines;   // must be in the answer's head
        std::vector<std::string> absentLines;  // must not
    } rows[] = {
        {"/text", {}, 0, 200, text, {"ETag: \"v2\"", "Last-Modified: " + date, "Accept-Ranges: bytes"}, {"Content-Range"}},
        {"/text", {"Range: bytes=3-"}, 0, 206, "3456789", {"Content-Range: bytes 3-9/10", "Content-Length: 7"}, {}},
        {"/text", {"Range: bytes=2-4"}, 0, 206, "234", {"Content-Range: bytes 2-4/10"}, {}},
        {"/text", {"Range: bytes=3-", "If-Range: \"v2\""}, 0, 206, "3456789", {"Content-Range: bytes 3-9/10"}, {}},
        {"/text", {"Range: bytes=3-", "If-Range: " + date}, 0, 206, "3456789", {}, {}},
        {"/text", {"Range: bytes=3-", "If-Range: \"v1\""}, 0, 200, text, {"Content-Length: 10"}, {"Content-Range"}},
        {"/text", {"Range: bytes=10-"}, 0, 416, "", {"Content-Range: bytes */10"}, {}},
        {"/file", {}, 0, 200, fileBytes, {"Content-Length: " + std::to_string(fileBytes.size())}, {}},
        {"/file", {"Range: bytes=2097152-", "If-Range: \"f1\""}, 0, 206, fileBytes.substr(2097152), {}, {}},
        {"/unsized", {}, 0, 200, text, {}, {"Content-Length"}},
        {"/cut", {}, 18, 200, text.substr(0, 4), {"Content-Length: 10"}, {}},
        {"/paused", {}, 0, 200, text, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + (row.headers.empty() ? "" : " " + row.headers.front()));
        std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "-D", dir.file("head"), "-o", dir.file("body")};
        for (const auto& header : row.headers) argv.insert(argv.end(), {"-H", header});
        argv.push_back(server.url(row.target));
        ::unlink(dir.file("body").c_str());
        const auto result = run(argv);
        ASSERT_TRUE(result.status);
        EXPECT_TRUE(result.status->exitedWith(row.curlExit)) << result.status->describe() << result.err;
        const std::string head = readFile(dir.file("head"));
        EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(row.status) + " ")) << head;
        // The line end is part of the search, so "Content-Length: 10" is not satisfied by a length
        // of 100.
        for (const auto& line : row.headLines) EXPECT_NE(head.find(line + "\r\n"), std::string::npos) << line << "\n" << head;
        // Searched without a line end, so the header is found whatever its value.
        for (const auto& line : row.absentLines) EXPECT_EQ(head.find(line), std::string::npos) << line << "\n" << head;
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not three megabytes of
        // binary.
        EXPECT_TRUE(readFile(dir.file("body")) == row.body) << "body of " << readFile(dir.file("body")).size() << " bytes";
    }
}

}  // namespace
}  // namespace zelvo::test
