// Every form of a store's URL, right and wrong, as whoever opens it is told of it.
#include <cstdlib>
#include <string>

#include "tests/platform/recording_client.h"
#include "tests/platform/redis_server.h"

namespace {

std::string shown(const std::string &url) {
    char text[400];
    EXPECT_EQ(tq_mom_url_without_secret(url.c_str(), text, sizeof text), 0);
    return text;
}

// What opening it says on standard error, one line.
std::string said(const std::string &url, int32_t code) {
    tq_mom_handle *handle = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tq_mom_client_open(url.c_str(), &handle), code) << url;
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    return text;
}

std::string socket_of(size_t length) {
    return "/" + std::string(length - 1, 'x');
}

// A log that shows a mistyped URL gives the password away; one that shows a right one without its user, or in words that
// are no URL, is no help.
TEST(RedisUrl, IsShownWithoutItsSecretAndSaysWhatIsWrong) {
    const std::string escape = "\x1b[2J";
    const struct {
        std::string url;
        int32_t code;
        std::string shown, words;
    } rows[] = {
        // Mistyped
        {"redis://:s3cr", TQ_MOM_E_URL, "redis://...", "a host is missing"},
        {"redis://s3cr@127.0.0.1:1", TQ_MOM_E_URL, "redis://...", "USER:PASSWORD, :PASSWORD, or USER:"},
        {"redis://tom@s3cr@127.0.0.1:1", TQ_MOM_E_URL, "redis://...", "USER:PASSWORD"},
        {"redis://@127.0.0.1:1", TQ_MOM_E_URL, "redis://...", "USER:PASSWORD"},
        {"redis+unix://s3cr@/x", TQ_MOM_E_URL, "redis+unix://...", "USER:PASSWORD"},
        {"redis://tom:s3cr@", TQ_MOM_E_URL, "redis://...", "a host is missing"},
        {"redis://127.0.0.1:s3cr", TQ_MOM_E_URL, "redis://...", "port"},
        {"redis://:s3cr/t@127.0.0.1", TQ_MOM_E_URL, "redis://...", "a host is missing"},
        {"redis://:1?s3cr@127.0.0.1", TQ_MOM_E_URL, "redis://...", "probe=MS"},
        {"redis://tom:12/s3cr@127.0.0.1", TQ_MOM_E_URL, "redis://...", "without a path"},
        {"redis://127.0.0.1:1?password=s3cr", TQ_MOM_E_URL, "redis://...", "probe=MS"},
        {"redis://127.0.0.1:1?probe=500&password=s3cr", TQ_MOM_E_URL, "redis://...", "probe=MS"},
        {"redis://127.0.0.1:1?name=s3cr", TQ_MOM_E_URL, "redis://...", "probe=MS"},
        {"redis+unix://:s3cr/x", TQ_MOM_E_URL, "redis+unix://...", "third slash"},
        {"redis+unix://:s3/cr@/x", TQ_MOM_E_URL, "redis+unix://...", "third slash"},
        {"redis+unix://:s3cr@", TQ_MOM_E_URL, "redis+unix://...", "begins with a slash"},
        {"redis://tom%3As3cr%40127.0.0.1", TQ_MOM_E_URL, "redis://...", "no host has"},
        {"redis+unix:///:s3cr@/x", TQ_MOM_E_URL, "redis+unix://...", "is %40"},
        {"rediss://:s3cr@127.0.0.1:1", TQ_MOM_E_URL, "rediss://...", "there is no TLS here"},
        {"redis:/:s3cr@127.0.0.1", TQ_MOM_E_URL, "...", "give mem:"},
        {"Redis://:s3cr@127.0.0.1", TQ_MOM_E_URL, "Redis://...", "give mem:"},
        {":s3cr@127.0.0.1", TQ_MOM_E_URL, "...", "give mem:"},
        {"tom:s3cr@127.0.0.1", TQ_MOM_E_URL, "...", "give mem:"},
        {"s3cr", TQ_MOM_E_URL, "...", "give mem:"},
        {"", TQ_MOM_E_URL, "...", "give mem:"},
        {"redis-sentinel://:s3cr,h2/name", TQ_MOM_E_URL, "redis-sentinel://...", "a host is missing"},
        {"redis-sentinel://tom:2/s3cr@h1,h2/name", TQ_MOM_E_URL, "redis-sentinel://...", "the master's name"},
        {"redis-sentinel://:s3cr@h1,h2", TQ_MOM_E_URL, "redis-sentinel://...", "the master's name is missing"},
        {"redis-sentinel://:s3cr@h1,,h2/name", TQ_MOM_E_URL, "redis-sentinel://...", "a host is missing"},
        {"redis-sentinel+unix://:s3cr@/a,/b", TQ_MOM_E_URL, "redis-sentinel+unix://...", "name is missing"},
        {"redis-sentinel+unix://:s3cr@/a,b?name=n", TQ_MOM_E_URL, "redis-sentinel+unix://...", "begins with a slash"},
        {"redis-sentinel+unix:///a?name=n/s3cr", TQ_MOM_E_URL, "redis-sentinel+unix://...", "the master's name"},
        // Of another meaning than it seems
        {"redis://:s3cr%2@127.0.0.1:1", TQ_MOM_E_URL, "redis://...", "hexadecimal"},
        {"redis://:s3cr%00@127.0.0.1:1", TQ_MOM_E_URL, "redis://...", "not 00"},
        {"redis+unix:///x%00y", TQ_MOM_E_URL, "redis+unix://...", "not 00"},
        {"redis+unix://" + socket_of(108), TQ_MOM_E_URL, "redis+unix://...", "longer than 107 bytes"},
        {"redis-sentinel+unix:///a," + socket_of(108) + "?name=n", TQ_MOM_E_URL, "redis-sentinel+unix://...",
         "longer than 107 bytes"},
        {"redis://tom:s3cr@[::1]:65536", TQ_MOM_E_URL, "redis://...", "port"},
        {"redis://[::1", TQ_MOM_E_URL, "redis://...", "bracket"},
        {"redis://127.0.0.1,127.0.0.2", TQ_MOM_E_URL, "redis://...", "a character that no host has"},
        {"redis://" + escape, TQ_MOM_E_URL, "redis://...", "a character that no host has"},
        {"redis+unix:///x?probe=99", TQ_MOM_E_URL, "redis+unix://...", "100"},
        // Right: the user, the server and nothing that a terminal obeys
        {"redis+unix://" + socket_of(107), TQ_MOM_E_UNREACHABLE, "redis+unix://" + socket_of(107), "No such file"},
        {"redis://:s3cr%2ft@127.0.0.1:1", TQ_MOM_E_UNREACHABLE, "redis://127.0.0.1:1", "Connection refused"},
        {"redis://tom:@127.0.0.1:1", TQ_MOM_E_UNREACHABLE, "redis://tom:@127.0.0.1:1", "Connection refused"},
        {"redis://tom:s3cr@[::1]:1/?probe=100", TQ_MOM_E_UNREACHABLE, "redis://tom:@[::1]:1", "tom:@[::1]:1"},
        {"redis://t%40m%3a" + escape + ":s3cr@127.0.0.1:1", TQ_MOM_E_UNREACHABLE, "redis://t%40m%3A%1B[2J:@127.0.0.1:1",
         "Connection refused"},
        {"redis+unix://:s3cr@/x%3fy z\n%25", TQ_MOM_E_UNREACHABLE, "redis+unix:///x%3Fy%20z%0A%25", "No such file"},
        {"redis-sentinel://tom:s3cr@127.0.0.1:1,[::1]:2/name", TQ_MOM_E_UNREACHABLE,
         "redis-sentinel://tom:@127.0.0.1:1,[::1]:2/name", "127.0.0.1:1: Connection refused"},
        {"redis-sentinel+unix://:s3cr@/a%2c,/b\n?probe=500&name=n", TQ_MOM_E_UNREACHABLE,
         "redis-sentinel+unix:///a%2C,/b%0A?name=n", "/b\\x0a: No such file"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(shown(row.url), row.shown) << row.url;
        EXPECT_EQ(shown(row.shown), row.shown) << "what is shown parses, or has nothing to hide";
        const std::string text = said(row.url, row.code);
        EXPECT_NE(text.find(row.words), std::string::npos) << row.url << "\n" << text;
        EXPECT_NE(text.find(row.shown), std::string::npos) << row.url << "\n" << text;
        for (const char *hidden : {"s3", "\x1b"}) EXPECT_EQ(text.find(hidden), std::string::npos) << text;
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

// A key is binary, and so is the channel of its object: in a line of a log it must not be.
TEST(RedisUrl, IsFollowedByWordsThatATerminalDoesNotObey) {
    const RedisServer server;
    RecordingClient reader(server.url());
    reader.follow_connection();
    tq_mom_msg_cb callback = RecordingClient::on_message;
    void *word = reader.word("sub");
    const Message object = card(1, 27, 0);  // 27: escape
    uint32_t field = protobuf_c_message_descriptor_get_field_by_name(object.get()->descriptor, "config_dev_type")->id;
    ASSERT_EQ(tq_mom_subscribe_field(reader.handle(), 1, object.get(), 0, &field, &callback, &word, 1), 0);
    ASSERT_TRUE(reader.wait("sub: confirmed"));
    testing::internal::CaptureStderr();
    server.command({"PUBLISH", "dm:1:p_dev.card_info/" + packed(key_of(object.get())), "nonsense"});
    EXPECT_TRUE(reader.wait("lost"));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("\\x1b"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

}  // namespace
