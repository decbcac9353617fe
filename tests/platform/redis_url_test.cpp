// Every form of a store's URL, right and wrong, as whoever opens it is told of it.
#include "tests/platform/recording_client.h"

namespace {

std::string shown(const std::string &url) {
    char text[400];
    EXPECT_EQ(tq_mom_url_without_secret(url.c_str(), text, sizeof text), 0);
    return text;
}

// What opening it says on standard error, one line.
std::string said(const std::string &url, int32_t code) {
    const StandardError log;
    tq_mom_handle *handle = nullptr;
    EXPECT_EQ(tq_mom_client_open(url.c_str(), &handle), code) << url;
    EXPECT_TRUE(has_lines(log.peek(), 1));
    return log.peek();
}

constexpr auto socket_of = [](size_t length) { return "/" + std::string(length - 1, 'x'); };

// A log that shows a mistyped URL gives the password away, and one in words that are no URL is no help.
TEST(RedisUrl, ThatIsWrongIsShownWithoutItsSecretAndSaysWhy) {
    const struct {
        std::string url;
        const char *words;
    } rows[] = {
        // Mistyped
        {"redis://:s3cr", "a host is missing"},
        {"redis://s3cr@127.0.0.1:1", "USER:PASSWORD, :PASSWORD, or USER:"},
        {"redis://tom@s3cr@127.0.0.1:1", "USER:PASSWORD"},
        {"redis://@127.0.0.1:1", "USER:PASSWORD"},
        {"redis://127.0.0.1:s3cr", "port"},
        {"redis://:s3cr/t@127.0.0.1", "a host is missing"},
        {"redis://:1?s3cr@127.0.0.1", "probe=MS"},
        {"redis://tom:12/s3cr@127.0.0.1", "without a path"},
        {"redis://127.0.0.1:1?probe=500&password=s3cr", "probe=MS"},
        {"redis://127.0.0.1:1?name=s3cr", "probe=MS"},
        {"redis+unix://:s3cr/x", "third slash"},
        {"redis+unix://:s3cr@", "begins with a slash"},
        {"redis://tom%3As3cr%40127.0.0.1", "no host has"},
        {"redis+unix:///:s3cr@/x", "is %40"},
        {"rediss://:s3cr@127.0.0.1:1", "there is no TLS here"},
        {"redis:/:s3cr@127.0.0.1", "give mem:"},
        {"Redis://:s3cr@127.0.0.1", "give mem:"},
        {"tom:s3cr@127.0.0.1", "give mem:"},
        {"", "give mem:"},
        {"redis-sentinel://tom:2/s3cr@h1,h2/name", "the master's name"},
        {"redis-sentinel://:s3cr@h1,h2", "the master's name is missing"},
        {"redis-sentinel://:s3cr@h1,,h2/name", "a host is missing"},
        {"redis-sentinel+unix://:s3cr@/a,/b", "name is missing"},
        {"redis-sentinel+unix://:s3cr@/a,b?name=n", "begins with a slash"},
        {"redis-sentinel+unix:///a?name=n/s3cr", "the master's name"},
        // Of another meaning than it seems
        {"redis://:s3cr%2@127.0.0.1:1", "hexadecimal"},
        {"redis+unix:///x%00y", "not 00"},
        {"redis+unix://" + socket_of(108), "longer than 107 bytes"},
        {"redis-sentinel+unix:///a," + socket_of(108) + "?name=n", "longer than 107 bytes"},
        {"redis://tom:s3cr@[::1]:65536", "port"},
        {"redis://[::1", "bracket"},
        {"redis://127.0.0.1,127.0.0.2", "a character that no host has"},
        {"redis://\x1b[2J", "a character that no host has"},
        {"redis+unix:///x?probe=99", "100"},
    };
    for (const auto &row : rows) {
        const size_t scheme = row.url.find("://");
        const std::string hidden = (scheme == std::string::npos ? "" : row.url.substr(0, scheme + 3)) + "...";
        EXPECT_EQ(shown(row.url), hidden);
        const std::string text = said(row.url, TQ_MOM_E_URL);
        EXPECT_TRUE(has(text, "\"" + hidden + "\""));
        EXPECT_TRUE(has(text, row.words));
    }
}

// One that shows a right URL without its user is no help either, and none with what a terminal obeys.
TEST(RedisUrl, ThatIsRightIsShownWithItsUser) {
    const struct {
        std::string url, shown, words;
    } rows[] = {
        {"redis+unix://" + socket_of(107), "redis+unix://" + socket_of(107), "No such file"},
        {"redis://:s3cr%2ft@127.0.0.1:1", "redis://127.0.0.1:1", "Connection refused"},
        {"redis://tom:@127.0.0.1:1", "redis://tom:@127.0.0.1:1", "Connection refused"},
        {"redis://tom:s3cr@[::1]:1/?probe=100", "redis://tom:@[::1]:1", "tom:@[::1]:1"},
        {"redis://t%40m%3a\x1b[2J:s3cr@127.0.0.1:1", "redis://t%40m%3A%1B[2J:@127.0.0.1:1", "Connection refused"},
        {"redis+unix://:s3cr@/x%3fy z\n%25", "redis+unix:///x%3Fy%20z%0A%25", "No such file"},
        {"redis-sentinel://tom:s3cr@127.0.0.1:1,[::1]:2/name", "redis-sentinel://tom:@127.0.0.1:1,[::1]:2/name",
         "127.0.0.1:1: Connection refused"},
        {"redis-sentinel+unix://:s3cr@/a%2c,/b\n?probe=500&name=n", "redis-sentinel+unix:///a%2C,/b%0A?name=n",
         "/b\\x0a: No such file"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(shown(row.url), row.shown);
        EXPECT_EQ(shown(row.shown), row.shown) << "what is shown parses";
        const std::string text = said(row.url, TQ_MOM_E_UNREACHABLE);
        for (const std::string &words : {row.words, row.shown}) EXPECT_TRUE(has(text, words));
        for (const char *hidden : {"s3", "\x1b"}) EXPECT_FALSE(has(text, hidden));
    }
}

TEST(RedisUrl, FillsInPortsAndTheEnvironmentsUser) {
    EXPECT_EQ(shown("redis://localhost"), "redis://localhost:6379");
    EXPECT_EQ(shown("redis-sentinel://a,b:1/n"), "redis-sentinel://a:26379,b:1/n");
    EXPECT_EQ(shown("mem:a\tb"), "mem:a\\x09b");
    EXPECT_EQ(shown("mem:x://tom:s3cr@localhost"), "mem:...");
    setenv("TQ_STORE_USER", "ann", 1);
    EXPECT_EQ(shown("redis://:s3cr@localhost"), "redis://ann:@localhost:6379");
    EXPECT_EQ(shown("redis://tom:@localhost"), "redis://tom:@localhost:6379");
    unsetenv("TQ_STORE_USER");
}

}  // namespace
