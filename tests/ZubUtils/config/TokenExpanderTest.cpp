/*
 * Checks how SpecialTokenExpander replaces tokens in braces, both the standard ones that depend on
 * the environment or the process and those added by a caller. A scope guard sets HOME, TEMP and
 * TMPDIR for each table row and puts them back, so the rows do not affect each other.
 */
#include "ZubUtils/config/TokenExpander.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using zub::SpecialTokenExpander;

// Sets or unsets a variable for one scope and restores it afterwards.
class ScopedEnvironment {
public:
    // Keeps the name as a pointer, so it must outlive the object; literals do. The old value is
    // copied before the change, since setenv may invalidate what getenv returned. A null value
    // unsets the variable, which differs from setting it to "".
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_hadValue = old != nullptr;
        if (m_hadValue) {
            m_oldValue = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (m_hadValue) {
            setenv(m_name, m_oldValue.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_hadValue = false;
    std::string m_oldValue;
};

TEST(SpecialTokenExpanderTest, StandardTokensTable) {
    const std::string pid = std::to_string(getpid());
    struct Case {
        const char* home;
        const char* temp;
        const char* tmpdir;
        std::string text;
        std::string expanded;
    };
    // TEMP comes before TMPDIR, and an empty TEMP is passed over like an unset one; with neither,
    // /tmp is used. Without HOME the path simply starts at /Library. Tokens match exactly, so
    // {PID} and an unclosed {pid stay as they are.
    const Case cases[] = {
        {"/home/u", nullptr, nullptr, "{user_app_data}/logs", "/home/u/Library/Application Support/logs"},
        {nullptr, nullptr, nullptr, "{user_app_data}", "/Library/Application Support"},
        {"/home/u", "/t1", "/t2", "{temp}/x.log", "/t1/x.log"},
        {"/home/u", nullptr, "/t2", "{temp}/x.log", "/t2/x.log"},
        {"/home/u", "", "/t2", "{temp}/x.log", "/t2/x.log"},
        {"/home/u", nullptr, nullptr, "{temp}/x.log", "/tmp/x.log"},
        {nullptr, nullptr, nullptr, "{common_app_data}/Morvia", "/Users/Shared/Morvia"},
        {nullptr, nullptr, nullptr, "log-{pid}-{pid}.txt", "log-" + pid + "-" + pid + ".txt"},
        {"/home/u", "/t", nullptr, "{PID} {Temp} {unknown} {pid", "{PID} {Temp} {unknown} {pid"},
        {"/h", "/t", nullptr, "{temp}{user_app_data}", "/t/h/Library/Application Support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScopedEnvironment home("HOME", c.home);
        const ScopedEnvironment temp("TEMP", c.temp);
        const ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
        const SpecialTokenExpander expander;
        EXPECT_EQ(c.expanded, expander.ExpandTokens(c.text));
    }
}

TEST(SpecialTokenExpanderTest, AddedTokens) {
    const std::string pid = std::to_string(getpid());
    SpecialTokenExpander expander;
    EXPECT_TRUE(expander.CanExpand("{pid}"));
    EXPECT_FALSE(expander.CanExpand("{client_id}"));
    EXPECT_FALSE(expander.CanExpand("pid"));

    expander.AddToken("{client_id}", "123");
    EXPECT_TRUE(expander.CanExpand("{client_id}"));
    EXPECT_EQ("app-123.log", expander.ExpandTokens("app-{client_id}.log"));
    // Adding a token again replaces its value, and the same goes for a standard token such as
    // {temp}.
    expander.AddToken("{client_id}", "456");
    EXPECT_EQ("app-456.log", expander.ExpandTokens("app-{client_id}.log"));
    expander.AddToken("{temp}", "/mine");
    EXPECT_EQ("/mine/a", expander.ExpandTokens("{temp}/a"));

    // A value is expanded further only by tokens later in byte-wise order.
    expander.AddToken("{client_id}", "{pid}");
    expander.AddToken("{zone}", "{pid}");
    // {client_id} sorts before {pid}, so its value is expanded once more; {zone} sorts after it,
    // so its {pid} stays as text.
    EXPECT_EQ(pid + " {pid}", expander.ExpandTokens("{client_id} {zone}"));
}

}  // namespace
