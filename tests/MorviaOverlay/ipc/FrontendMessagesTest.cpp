/*
 * Checks the text that overlay messages hand to the front end through CEF process messages. A
 * table of cases pairs a way to build each message with the command name and the exact argument
 * text expected from it, and the first test compares these with the message itself and with the
 * string packed into its process message. The later tests pin the byte length of one envelope, the
 * escaping order, and the round trip of awkward strings through a JSON parser. The shared helpers
 * rebuild the expected envelope and parse JSON, so the expectations don't come from the message
 * classes.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaOverlay/ipc/messages/AchievementUnlockedMessage.h"
#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/ipc/messages/PusherMessageReceivedMessage.h"
#include "MorviaOverlay/ipc/messages/RawJsonMessages.h"
#include "MorviaOverlay/ipc/messages/RequestStatusMessage.h"
#include "MorviaOverlay/ipc/messages/RetryRequestMessage.h"
#include "MorviaOverlay/ipc/messages/ShowInviteDialogMessage.h"
#include "MorviaOverlay/ipc/messages/ShowWebPageMessage.h"

namespace {

using namespace morvia::ipc::messages;

// The two image URLs differ on purpose: the expected templates contain the unlocked one, so a
// message that picked the locked image would fail. Key and images stay fixed, while the arguments
// vary what the cases care about: id range and escaping.
morvia::common::UserAchievement achievement(uint64_t id, const std::string& name,
                                            const std::string& description) {
    morvia::common::UserAchievement a;
    a.SetAchievementID(morvia::common::UserAchievementID(id));
    a.SetKey("first_blood");
    a.SetName(name);
    a.SetDescription(description);
    a.SetImageUrlLocked("https://img.example/locked.png");
    a.SetImageUrlUnlocked("https://img.example/unlocked.png");
    return a;
}

// One row of the table. Both strings are compared byte for byte, so whitespace inside the
// arguments counts as much as the values.
struct TemplateCase {
    const char* label;
    // Construction is deferred until the test calls this, so each call yields a new message owned
    // by the caller, and it happens while the row's label is already in the trace.
    std::function<std::unique_ptr<FrontendMessage>()> make;
    std::string command;
    std::string arguments;
};

std::vector<TemplateCase> templateCases() {
    // Each factory lambda returns a pointer to a different message class. Wrapping it here turns
    // that raw pointer into an owning base-class pointer, which gives the rows one common type.
    // The factory is captured by copy because the returned function outlives this call.
    auto make = [](auto factory) {
        return std::function<std::unique_ptr<FrontendMessage>()>(
            [factory] { return std::unique_ptr<FrontendMessage>(factory()); });
    };
    // Tabs and uneven spacing in the expected texts, such as a space before the colon after "id"
    // but none after "description", are part of the check; tidying them here makes the comparison
    // fail. The "unchanged" rows hold text that is already JSON and must pass through without a
    // second round of escaping. Ids, HTTP status and frame id are expected as quoted strings, so
    // the largest 64-bit id keeps all its digits.
    return {
        {"hide all views", make([] { return new HideAllViewsMessage(); }), "HideAllViews", "{}"},
        {"show main view", make([] { return new ShowMainViewMessage(); }), "ShowViewMain", "{}"},
        {"screenshot started", make([] { return new ScreenshotStartedMessage(); }), "ScreenshotStarted",
         "{}"},
        {"screenshot taken", make([] { return new ScreenshotTakenMessage(); }), "ScreenshotTaken", "{}"},
        {"screenshot failed", make([] { return new ScreenshotFailedMessage(); }), "ScreenshotFailed", "{}"},
        {"data unchanged", make([] { return new DataFromClientMessage("{\"a\": \"x\\\\y\"}"); }),
         "DataFromClient", "{\"a\": \"x\\\\y\"}"},
        {"initial data unchanged", make([] { return new InitializeMessage("[1, 2]"); }), "Initialize",
         "[1, 2]"},
        {"groups unchanged",
         make([] { return new SuppressNotificationsMessage("{\"groups\": [\"a\", \"b\"]}"); }),
         "SuppressNotifications", "{\"groups\": [\"a\", \"b\"]}"},
        {"achievement, all id bits set",
         make([] { return new AchievementUnlockedMessage(achievement(UINT64_MAX, "Win", "Do it")); }),
         "AddAchievement",
         "{\n\t\t\t\"id\" : \"18446744073709551615\",\n\t\t\t\"key\" : \"first_blood\",\n\t\t\t"
         "\"name\" : \"Win\",\n\t\t\t\"description\": \"Do it\",\n\t\t\t"
         "\"image\": \"https://img.example/unlocked.png\"\n\t\t}"},
        {"achievement, escaped name and description",
         make([] { return new AchievementUnlockedMessage(achievement(7, "a\"b", "c\\d")); }),
         "AddAchievement",
         "{\n\t\t\t\"id\" : \"7\",\n\t\t\t\"key\" : \"first_blood\",\n\t\t\t"
         "\"name\" : \"a\\\"b\",\n\t\t\t\"description\": \"c\\\\d\",\n\t\t\t"
         "\"image\": \"https://img.example/unlocked.png\"\n\t\t}"},
        {"pusher with id",
         make([] { return new PusherMessageReceivedMessage("t", "{\"k\":1}", std::string("42")); }),
         "PusherMessage",
         "{\n\t\t\t\t\"topic\":\"t\",\n\t\t\t\t\"content\":\"{\\\"k\\\":1}\",\n\t\t\t\t"
         "\"id\":\"42\"\n\t\t\t}"},
        {"pusher with an empty id",
         make([] { return new PusherMessageReceivedMessage("t", "c", std::string()); }), "PusherMessage",
         "{\n\t\t\t\t\"topic\":\"t\",\n\t\t\t\t\"content\":\"c\",\n\t\t\t\t\"id\":\"\"\n\t\t\t}"},
        {"pusher without id", make([] { return new PusherMessageReceivedMessage("a\\b", "c", boost::none); }),
         "PusherMessage", "{\n\t\t\t\t\"topic\":\"a\\\\b\",\n\t\t\t\t\"content\":\"c\"\n\t\t\t}"},
        {"load start", make([] { return new RequestStatusMessage(LOAD_START, "https://x/", 0, 12, "main"); }),
         "CefUrlLoadStatus",
         "{\n\t\t\t\"event\":\"LoadStart\",\n\t\t\t\"url\":\"https://x/\",\n\t\t\t"
         "\"httpStatus\":\"0\",\n\t\t\t\"frameId\":\"12\",\n\t\t\t\"frameName\":\"main\"\n\t\t}"},
        {"load end, negative frame id", make([] {
             // The smallest 32-bit int is written as a subtraction because 2147483648 doesn't fit
             // in an int; negating that literal would give a wider type.
             return new RequestStatusMessage(LOAD_END, "https://x/?q=\"1\"", 404, -2147483647 - 1, "");
         }),
         "CefUrlLoadStatus",
         "{\n\t\t\t\"event\":\"LoadEnd\",\n\t\t\t\"url\":\"https://x/?q=\\\"1\\\"\",\n\t\t\t"
         "\"httpStatus\":\"404\",\n\t\t\t\"frameId\":\"-2147483648\",\n\t\t\t"
         "\"frameName\":\"\"\n\t\t}"},
        {"retry", make([] { return new RetryRequestMessage("https://x/p", "side\"bar"); }),
         "UrlLoadRetryRequest",
         "{\n\t\t\t\"url\":\"https://x/p\",\n\t\t\t\"frameName\":\"side\\\"bar\"\n\t\t}"},
        {"invite dialog", make([] { return new ShowInviteDialogMessage("abc"); }), "ShowViewInviteToGame",
         "{\n\t\t\t\t\"connStr\":\"abc\"\n\t\t}"},
        {"invite dialog, escaped", make([] { return new ShowInviteDialogMessage("a\\\"b"); }),
         "ShowViewInviteToGame", "{\n\t\t\t\t\"connStr\":\"a\\\\\\\"b\"\n\t\t}"},
        {"web page", make([] { return new ShowWebPageMessage("https://w/\\"); }), "ShowViewExternalWebsite",
         "{\"url\": \"https://w/\\\\\"}"},
    };
}

// The arguments go in as raw JSON, without quotes, while the command is wrapped in quotes. With
// "[1, 2]" and "Initialize" the result has an array under "Arguments" and a string under
// "Command". The arguments must therefore be valid JSON already, and the command must need no
// escaping.
std::string envelope(const std::string& arguments, const std::string& command) {
    return "{\n\t\t\t\t\t\t\"Arguments\": " + arguments + ",\n\t\t\t\t\t\t\"Command\": \"" + command +
           "\"\n\t\t\t\t\t}";
}

// Returns false and fills errors when the text doesn't parse. With strictRoot the top level has to
// be an object or an array, so a bare string or number is rejected.
bool parseJson(const std::string& text, Json::Value& out, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    // newCharReader returns a heap object that the caller must delete, hence the owning pointer.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Passing both ends of the buffer keeps the length explicit, so a NUL byte inside the text
    // doesn't cut it short.
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// Name and arguments are checked on the message first, then the packed form, so a failure shows
// whether the template or the envelope differs. An ASSERT that fails leaves the whole test, and
// later rows don't run.
TEST(FrontendMessagesTest, EveryClassWritesItsExactTemplateInTheEnvelope) {
    for (const TemplateCase& c : templateCases()) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<FrontendMessage> message = c.make();
        EXPECT_EQ(message->name(), c.command);
        EXPECT_EQ(message->arguments(), c.arguments);

        CefRefPtr<CefProcessMessage> process = message->toCefMessage();
        ASSERT_TRUE(process);
        EXPECT_EQ(process->GetName().ToString(), c.command);
        // The complete envelope travels as a single string, so the list must hold exactly one
        // entry before index 0 is read.
        ASSERT_EQ(process->GetArgumentList()->GetSize(), 1u);
        const std::string text = process->GetArgumentList()->GetString(0).ToString();
        EXPECT_EQ(text, envelope(c.arguments, c.command));

        // Every envelope of these senders is valid JSON.
        Json::Value parsed;
        std::string errors;
        ASSERT_TRUE(parseJson(text, parsed, errors)) << errors << "\n" << text;
        EXPECT_EQ(parsed["Command"].asString(), c.command);
    }
}

TEST(FrontendMessagesTest, HideAllViewsEnvelopeIsSixtyThreeBytes) {
    const std::string text = HideAllViewsMessage().toCefMessage()->GetArgumentList()->GetString(0).ToString();
    EXPECT_EQ(text.size(), 63u);
    EXPECT_EQ(text,
              "{\n\t\t\t\t\t\t\"Arguments\": {},\n\t\t\t\t\t\t\"Command\": \"HideAllViews\"\n\t\t\t\t\t}");
}

// The order matters. For a, backslash, quote, b, doubling first gives two backslashes, and
// escaping the quote adds a third. Escaping the quote first would add a backslash that is then
// doubled too, leaving four backslashes and a bare quote that ends the JSON string early.
TEST(FrontendMessagesTest, EscapingDoublesBackslashesThenEscapesQuotes) {
    EXPECT_EQ(escapeQuoted("a\\\"b"), "a\\\\\\\"b");  // a, three backslashes, quote, b
    EXPECT_EQ(escapeQuoted(""), "");
    EXPECT_EQ(escapeQuoted("\\\\"), "\\\\\\\\");
    EXPECT_EQ(escapeQuoted("\"\""), "\\\"\\\"");
    // The two UTF-8 bytes of the accented letter must come through untouched, as only backslashes
    // and quotes are rewritten.
    EXPECT_EQ(escapeQuoted("h\xc3\xa9llo"), "h\xc3\xa9llo");
}

// Compares decoded values and not layout, using the JsonCpp reader behind parseJson. The entry
// with a NUL passes its length, 3 + 1 + 4 = 8, because a string built from the bare literal would
// stop after "nul".
TEST(FrontendMessagesTest, HostileTextsRoundTripThroughTheFrontEndsParser) {
    // Values the front end must read back exactly, whatever they hold.
    const std::vector<std::string> texts = {
        "plain",
        "\"",
        "\\",
        "\\\"",
        "\"\\",
        "a\\\"b",
        "ends with \\",
        "\"quoted\"",
        "line\nfeed",
        "tab\there",
        std::string("nul\0byte", 8),
        "\x01\x1f",
        "{\"inner\":\"json\"}",
        "h\xc3\xa9llo \xe2\x82\xac",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Ties a message to the key inside "Arguments" where the text under test should reappear.
        struct Field {
            std::unique_ptr<FrontendMessage> message;
            const char* member;
        };
        // Apart from the entry that also uses the text as the pusher id, each message carries it
        // in one field and plain values elsewhere, so a failure points to that field. The id isn't
        // read back, but it still has to leave the envelope parseable.
        Field fields[] = {
            {std::unique_ptr<FrontendMessage>(new ShowInviteDialogMessage(text)), "connStr"},
            {std::unique_ptr<FrontendMessage>(new ShowWebPageMessage(text)), "url"},
            {std::unique_ptr<FrontendMessage>(new RetryRequestMessage("u", text)), "frameName"},
            {std::unique_ptr<FrontendMessage>(new RequestStatusMessage(LOAD_END, text, 200, 1, "f")), "url"},
            {std::unique_ptr<FrontendMessage>(new PusherMessageReceivedMessage("t", text, text)), "content"},
            {std::unique_ptr<FrontendMessage>(new PusherMessageReceivedMessage(text, "c", boost::none)),
             "topic"},
            {std::unique_ptr<FrontendMessage>(new AchievementUnlockedMessage(achievement(1, text, "d"))),
             "name"},
            {std::unique_ptr<FrontendMessage>(new AchievementUnlockedMessage(achievement(1, "n", text))),
             "description"},
        };
        for (const Field& field : fields) {
            SCOPED_TRACE(field.message->name());
            const std::string envelopeText =
                field.message->toCefMessage()->GetArgumentList()->GetString(0).ToString();
            Json::Value parsed;
            std::string errors;
            ASSERT_TRUE(parseJson(envelopeText, parsed, errors)) << errors << "\n" << envelopeText;
            // "Arguments" is a nested object and not a quoted string, so one parse undoes the
            // escaping completely: a backslash and a quote are sent as four characters and must
            // come back as two.
            EXPECT_EQ(parsed["Arguments"][field.member].asString(), text);
        }
    }
}

}  // namespace
