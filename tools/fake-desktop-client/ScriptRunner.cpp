/*
 * Drives a FakeDesktopClient from a line-based script. ParseCommand splits one line into tokens,
 * checks what can be checked from the text alone and fills a Command, which Execute turns into
 * calls on client_. Run joins the two and also fails a line when the client has recorded new
 * problems, so a bad frame is noticed even if no command looked at it. RunAll feeds a stream
 * through Run and stops at the first failure. Two things carry over between lines: the last frame
 * that passed an expect, which reply answers, and the line count used in errors.
 */
#include "tools/fake-desktop-client/ScriptRunner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace fakeclient {

namespace {

// Both defaults are also written out as numbers in the text of Usage, so a change here needs the
// same change there.
constexpr int kDefaultOpenMs = 10000;
constexpr int kDefaultWaitMs = 5000;

// Names an expect may check on a frame of any sort and type, next to the content fields its codec
// knows. KnownCheck reads this list; a header name missing here would be refused at parsing unless
// a codec has a field of that name.
const char* const kHeaderFields[] = {"sort", "type", "size",        "oseq", "rseq",
                                     "code", "desc", "retry_after", "body"};

struct Token {
    std::string name;   // before '=' (the whole token when there is none)
    std::string value;  // after '=', unquoted
    // Tells "desc=" (an empty value) from a bare "desc"; the value string is empty in both cases.
    bool hasValue = false;
    // Lets ContentValue take a quoted "@name" literally instead of as a file to read.
    bool quoted = false;
};

// Splits on blanks; a value may be quoted ("..." with \" \\ \n \r \t \xNN).
bool Tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) {
    // One index walks the whole line. Each round of the outer loop skips blanks and collects one
    // token, so a blank line gives no tokens and still returns true.
    size_t i = 0;
    while (i < line.size()) {
        // The cast matters because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        Token token;
        // Characters go to the name until the first '=', then to the value. A later '=' is
        // ordinary text: a=b=c gives the name a and the value b=c.
        std::string* target = &token.name;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) {
            const char c = line[i];
            if (c == '=' && !token.hasValue) {
                token.hasValue = true;
                target = &token.value;
                ++i;
                continue;
            }
            // A quote opens a quoted value only directly after the '='. Elsewhere it is an
            // ordinary character, so a=b"c keeps its quote mark.
            if (c == '"' && token.hasValue && target->empty() && !token.quoted) {
                token.quoted = true;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char q = line[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    // A backslash that ends the line has nothing to escape and is kept as it is;
                    // the quote is then still open and the line fails below.
                    if (q == '\\' && i < line.size()) {
                        const char e = line[i++];
                        if (e == 'n')
                            q = '\n';
                        else if (e == 'r')
                            q = '\r';
                        else if (e == 't')
                            q = '\t';
                        else if (e == 'x' && i + 1 < line.size() &&
                                 isxdigit(static_cast<unsigned char>(line[i])) &&
                                 isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                            // The two isxdigit tests above keep stoi from throwing. An escape
                            // without two hex digits falls to the last branch and yields a plain
                            // 'x', so \x4 followed by the closing quote becomes "x4".
                            q = static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                            i += 2;
                        } else
                            q = e;
                    }
                    target->push_back(q);
                }
                if (!closed) {
                    error = "unterminated quote";
                    return false;
                }
                // A closing quote must end the token, so a="b"c is an error. After this test the
                // index stands on a blank or at the end, and the continue below leaves the token
                // loop.
                if (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) {
                    error = "text after a closing quote";
                    return false;
                }
                continue;
            }
            target->push_back(c);
            ++i;
        }
        tokens.push_back(token);
    }
    return true;
}

// Takes the whole text as one decimal number from low to high, both included. On failure value
// keeps what it had.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so without this
    // reset an older error would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The test of *end refuses trailing text: for "50ms" strtoll stops at the 'm' with 50 read,
    // and the number is rejected.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// The range is tested on the wider type before the cast, so -1 and 4294967296 are refused instead
// of wrapping to other valid ids or sizes.
bool ParseU32(const Token& t, uint32_t& value) {
    long long v = 0;
    if (!ParseNumber(t.value, 0, UINT32_MAX, v))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The upper limit is one hour, which also keeps the cast to int in range.
bool ParseMs(const std::string& text, int& ms) {
    long long v = 0;
    if (!ParseNumber(text, 0, 3600000, v))
        return false;
    ms = static_cast<int>(v);
    return true;
}

// "7,6" gives sort 7 and type 6. Both halves must parse before either output is written. Blanks
// split tokens, so "7, 6" arrives here as "7," and fails on its empty second half.
bool ParseSortType(const std::string& text, uint32_t& sort, uint32_t& type) {
    const size_t comma = text.find(',');
    long long s = 0;
    long long t = 0;
    if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), 0, UINT32_MAX, s) ||
        !ParseNumber(text.substr(comma + 1), 0, UINT32_MAX, t))
        return false;
    sort = static_cast<uint32_t>(s);
    type = static_cast<uint32_t>(t);
    return true;
}

// A content value; an unquoted "@FILE" is the file's contents.
bool ContentValue(const Token& t, std::string& value, std::string& error) {
    // Testing for an empty value first keeps the look at value[0] meaningful; "name=" is simply an
    // empty string.
    if (t.quoted || t.value.empty() || t.value[0] != '@') {
        value = t.value;
        return true;
    }
    // The file is read while the line is parsed, so a missing file fails the line before anything
    // is sent. Binary mode keeps the bytes unchanged.
    std::ifstream file(t.value.substr(1), std::ios::binary);
    if (!file) {
        error = "cannot read " + t.value.substr(1);
        return false;
    }
    value.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// The options of reply and policy; tokens from `from` on.
bool ParseReply(const std::vector<Token>& tokens, size_t from, Reply& reply, std::string& error) {
    // Option names are matched before content fields, so a content field called code, sort or body
    // cannot be set by name here. A repeated option overwrites the earlier one, while a repeated
    // content field is appended in order, which is how several elements are given.
    for (size_t i = from; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        long long n = 0;
        if (!t.hasValue) {
            if (t.name == "dup")
                reply.duplicate = true;
            else if (t.name == "silent")
                reply.silent = true;
            else {
                error = "unknown reply option " + t.name;
                return false;
            }
        } else if (t.name == "code") {
            if (!ParseNumber(t.value, INT32_MIN, INT32_MAX, n)) {
                error = "code needs a 32-bit number";
                return false;
            }
            reply.code = static_cast<int32_t>(n);
        } else if (t.name == "retry_after") {
            if (!ParseU32(t, reply.retryAfter)) {
                error = "retry_after needs an unsigned 32-bit number";
                return false;
            }
            // Set apart from the number so that retry_after=0 still counts as given. The sort and
            // rseq overrides below have flags for the same reason.
            reply.hasRetryAfter = true;
        } else if (t.name == "desc") {
            reply.description = t.value;
        } else if (t.name == "delay") {
            if (!ParseMs(t.value, reply.delayMs)) {
                error = "delay needs milliseconds";
                return false;
            }
        } else if (t.name == "sort") {
            if (!ParseU32(t, reply.sort)) {
                error = "sort needs an unsigned 32-bit number";
                return false;
            }
            reply.overrideSort = true;
        } else if (t.name == "rseq") {
            if (!ParseU32(t, reply.rseq)) {
                error = "rseq needs an unsigned 32-bit number";
                return false;
            }
            reply.overrideRseq = true;
        } else if (t.name == "body") {
            if (!FromHex(t.value, reply.body)) {
                error = "body needs hex digits";
                return false;
            }
            reply.rawBody = true;
        } else {
            // The field name is not checked here, because a reply line does not know which request
            // it will answer. CheckReply does that later: for policy in ParseCommand, for reply in
            // Execute.
            std::string value;
            if (!ContentValue(t, value, error))
                return false;
            reply.content.emplace_back(t.name, value);
        }
    }
    return true;
}

// Refuses a check on a field that a frame of this sort and type cannot have. Without it a misspelt
// name with the value "-" would pass every time, since the field would indeed be absent.
bool KnownCheck(uint32_t sort, uint32_t type, const std::string& name) {
    for (const char* header : kHeaderFields)
        if (name == header)
            return true;
    // An expected frame may be a message of the overlay or its response to one of ours, and the
    // sort and type do not tell which, so both codecs are tried.
    for (bool response : {false, true}) {
        const Codec* codec = FindCodec(sort, type, response);
        if (codec != nullptr && HasField(*codec, name))
            return true;
    }
    return false;
}

}  // namespace

bool ParseCommand(const std::string& line, Command& command, std::string& error) {
    // Starts from a fresh Command, so nothing from an earlier line survives when the caller reuses
    // the object. Blank and comment lines return true with it unchanged.
    command = Command();
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || line[first] == '#')
        return true;
    std::vector<Token> t;
    if (!Tokenize(line, t, error))
        return false;
    const std::string& name = t[0].name;
    // Sets the error and returns false, so a branch can report a bad line in one return statement.
    auto usage = [&](const char* text) {
        error = std::string("usage: ") + text;
        return false;
    };
    // Looks at the name because "7,6" has no '='. The size test comes first, so a bare "send" ends
    // in the usage text rather than in a read past the tokens.
    auto sortType = [&](size_t at) {
        return t.size() > at && ParseSortType(t[at].name, command.sort, command.type);
    };

    if (name == "open") {
        command.kind = Command::Open;
        // The default goes in first and ParseMs overwrites it only when a valid number is given.
        command.timeoutMs = kDefaultOpenMs;
        if (t.size() > 2 || (t.size() == 2 && !ParseMs(t[1].name, command.timeoutMs)))
            return usage("open [MS]");
        return true;
    }
    if (name == "expect") {
        command.kind = Command::Expect;
        command.timeoutMs = kDefaultWaitMs;
        if (!sortType(1))
            return usage("expect S,T [FIELD=VALUE...] [MS]");
        for (size_t i = 2; i < t.size(); ++i) {
            if (!t[i].hasValue) {
                // A bare token can only be the time-out and has to come last: "expect 7,6 oseq=1
                // 2000" is accepted, "expect 7,6 2000 oseq=1" is not.
                if (i + 1 != t.size() || !ParseMs(t[i].name, command.timeoutMs))
                    return usage("expect S,T [FIELD=VALUE...] [MS]");
                continue;
            }
            if (!KnownCheck(command.sort, command.type, t[i].name)) {
                error = "no field " + t[i].name + " in a " + std::to_string(command.sort) + "," +
                        std::to_string(command.type) + " frame";
                return false;
            }
            command.checks.emplace_back(t[i].name, t[i].value);
        }
        return true;
    }
    if (name == "reply") {
        command.kind = Command::Reply;
        return ParseReply(t, 1, command.reply, error);
    }
    if (name == "policy") {
        command.kind = Command::Policy;
        if (!sortType(1))
            return usage("policy S,T off | policy S,T [code=N] [retry_after=N] [desc=TEXT] [delay=MS] ...");
        // "off" counts only when it stands alone after the pair; next to other options it reaches
        // ParseReply and is an unknown option. A policy with no options at all becomes the default
        // reply, code 200 with no content.
        if (t.size() == 3 && !t[2].hasValue && t[2].name == "off") {
            command.policyOff = true;
            return true;
        }
        return ParseReply(t, 2, command.reply, error) &&
               FakeDesktopClient::CheckReply(command.sort, command.type, command.reply, error);
    }
    // The two commands share their parsing. The burst-only words are tested first, so in a send
    // line "count=3" is treated as a content field and must exist in the message.
    if (name == "send" || name == "burst") {
        const bool burst = name == "burst";
        command.kind = burst ? Command::Burst : Command::Send;
        Outgoing& out = command.outgoing;
        if (!sortType(1))
            return usage(burst ? "burst S,T count=N|ms=N [ids] [body=HEX] [FIELD=VALUE...]"
                               : "send S,T [oseq=N] [size=N] [cut=N] [body=HEX] [FIELD=VALUE...]");
        out.sort = command.sort;
        out.type = command.type;
        for (size_t i = 2; i < t.size(); ++i) {
            const Token& f = t[i];
            long long n = 0;
            if (burst && !f.hasValue && f.name == "ids") {
                command.ids = true;
                continue;
            }
            if (burst && (f.name == "count" || f.name == "ms")) {
                // The lower limit of 1 leaves 0 free to mean "not given", which the test after the
                // loop and Burst itself rely on.
                if (!ParseNumber(f.value, 1, INT_MAX, n))
                    return usage("count=N or ms=N (1 or more)");
                (f.name == "count" ? command.count : command.ms) = static_cast<int>(n);
                continue;
            }
            // Refused by name here, since the branches further down would otherwise accept them as
            // they do for send.
            if (burst && (f.name == "oseq" || f.name == "size" || f.name == "cut")) {
                error = "burst takes no " + f.name;
                return false;
            }
            if (!f.hasValue) {
                error = "send takes FIELD=VALUE, not " + f.name;
                return false;
            }
            if (f.name == "oseq") {
                if (!ParseU32(f, out.oseq))
                    return usage("oseq=N (unsigned 32-bit)");
                out.hasOseq = true;
            } else if (f.name == "size") {
                if (!ParseU32(f, out.size))
                    return usage("size=N (unsigned 32-bit)");
                out.overrideSize = true;
            } else if (f.name == "cut") {
                // Zero is allowed and means that none of the frame is written; the separate cut
                // flag tells this from a line without the option.
                if (!ParseNumber(f.value, 0, INT_MAX, n))
                    return usage("cut=N (bytes)");
                out.cut = true;
                out.cutAt = static_cast<size_t>(n);
            } else if (f.name == "body") {
                if (!FromHex(f.value, out.body))
                    return usage("body=HEX");
                out.rawBody = true;
            } else {
                // Looks up the message form, not the response form, because send and burst produce
                // messages of our own. Sort and type are set before the loop, so the codec is
                // known for each field.
                const Codec* codec = FindCodec(out.sort, out.type, false);
                if (codec == nullptr || !HasField(*codec, f.name)) {
                    error = "no field " + f.name + " in a " + std::to_string(out.sort) + "," +
                            std::to_string(out.type) + " message" +
                            (codec == nullptr ? " (unknown message: use body=HEX)" : "");
                    return false;
                }
                std::string value;
                if (!ContentValue(f, value, error))
                    return false;
                out.content.emplace_back(f.name, value);
            }
        }
        // At least one limit is needed, or the burst would have neither a count nor a duration. If
        // both are given, the count decides, as Burst turns to ms when count is 0.
        if (burst && command.count == 0 && command.ms == 0)
            return usage("burst S,T count=N|ms=N [ids] [body=HEX] [FIELD=VALUE...]");
        return true;
    }
    if (name == "raw") {
        command.kind = Command::Raw;
        std::string digits;
        // Joins the tokens so the digits may be spaced: "raw 0a 0b" gives 0a0b. The '=' is put
        // back so that a stray one reaches FromHex instead of vanishing.
        for (size_t i = 1; i < t.size(); ++i)
            digits += t[i].name + (t[i].hasValue ? "=" : "");
        if (t.size() < 2 || !FromHex(digits, command.bytes))
            return usage("raw HEX");
        return true;
    }
    if (name == "split") {
        command.kind = Command::Split;
        long long n = 0;
        if (t.size() != 3 || !ParseNumber(t[1].name, 0, INT_MAX, n) || !ParseMs(t[2].name, command.ms))
            return usage("split N MS");
        command.splitAt = static_cast<size_t>(n);
        return true;
    }
    if (name == "coalesce") {
        command.kind = Command::Coalesce;
        long long n = 0;
        // The minimum is 2 because a single frame has nothing to be joined with. The number
        // travels in count, the field that burst and pipe-size use too.
        if (t.size() != 2 || !ParseNumber(t[1].name, 2, 100000, n))
            return usage("coalesce N (2 or more)");
        command.count = static_cast<int>(n);
        return true;
    }
    if (name == "pipe-size") {
        command.kind = Command::PipeSize;
        long long n = 0;
        if (t.size() != 2 || !ParseNumber(t[1].name, 4096, INT_MAX, n))
            return usage("pipe-size BYTES (4096 or more)");
        command.count = static_cast<int>(n);
        return true;
    }
    if (name == "sleep") {
        command.kind = Command::Sleep;
        if (t.size() != 2 || !ParseMs(t[1].name, command.ms))
            return usage("sleep MS");
        return true;
    }
    if (name == "close") {
        command.kind = Command::Close;
        if (t.size() != 2 || (t[1].name != "push" && t[1].name != "pull"))
            return usage("close push|pull");
        command.text = t[1].name;
        return true;
    }
    if (name == "wait-closed") {
        command.kind = Command::WaitClosed;
        command.timeoutMs = kDefaultWaitMs;
        if (t.size() > 2 || (t.size() == 2 && !ParseMs(t[1].name, command.timeoutMs)))
            return usage("wait-closed [MS]");
        return true;
    }
    if (name == "echo") {
        command.kind = Command::Echo;
        // Takes the text from the raw line rather than from the tokens, which keeps inner blanks
        // and quotes. The line has still been through Tokenize, so an unclosed quote after '='
        // fails it.
        const size_t at = line.find("echo", first) + 4;
        const size_t from = line.find_first_not_of(" \t", at);
        const size_t last = line.find_last_not_of(" \t\r\n");
        // For "echo  hi " from is 6 and last is 7, giving "hi". For "echo" followed by a carriage
        // return from is 4 and last is 3, and the second test avoids a wrong length.
        command.text =
            from == std::string::npos || from > last ? std::string() : line.substr(from, last - from + 1);
        return true;
    }
    if (name == "lock") {
        command.kind = Command::Lock;
        if (t.size() != 2 || (t[1].name != "held" && t[1].name != "free" && t[1].name != "none"))
            return usage("lock held|free|none");
        command.text = t[1].name;
        return true;
    }
    error = "unknown command " + name;
    return false;
}

// A line that does not parse returns before the problems are fetched, so they stay with the client
// and are reported by the next line that parses.
bool ScriptRunner::Run(const std::string& line, std::string& error) {
    Command command;
    if (!ParseCommand(line, command, error))
        return false;
    const bool ok = Execute(command, error);
    // Fetched after a failed command as well, because a bad frame is often the cause of the
    // failure. The reader thread records problems at its own pace, so one may show up on a later
    // line than the one that provoked it.
    const std::vector<std::string> problems = client_.TakeNewProblems();
    if (!problems.empty()) {
        // Shows the first problem and counts the others: three problems give the first one and
        // "(and 2 more)". All of them are now taken and will not be reported again.
        error = (ok ? std::string() : error + "; ") +
                "the overlay sent what fails a check: " + problems.front() +
                (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : "");
        return false;
    }
    return ok;
}

bool ScriptRunner::Execute(const Command& c, std::string& error) {
    switch (c.kind) {
        case Command::None:
            return true;
        case Command::Open:
            if (!client_.Open(c.timeoutMs)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Expect: {
            Frame frame;
            // This wait takes the frame from the client, so a frame that then fails a check below
            // is not offered to a later expect.
            if (!client_.Expect(c.sort, c.type, c.timeoutMs, frame)) {
                error = client_.LastError();
                return false;
            }
            for (const auto& check : c.checks) {
                std::string value;
                const bool present = frame.Field(check.first, value);
                bool match = present && value == check.second;
                // The value "-" turns the check round: the field must be absent.
                if (check.second == "-")
                    match = !present;
                if (!match) {
                    // A repeated field matches when any element does.
                    for (const auto& f : frame.fields)
                        if (f.first == check.first && f.second == check.second)
                            match = true;
                }
                if (!match) {
                    error = "expected " + check.first + "=" + Quote(check.second) + ", got " +
                            (present ? Quote(value) : std::string("none")) + " in: " + frame.line;
                    return false;
                }
            }
            // Stored after all checks have passed, so a failed expect leaves the earlier frame as
            // the one that reply answers.
            lastExpected_ = frame;
            haveExpected_ = true;
            return true;
        }
        case Command::Reply:
            // Notifications and responses cannot be answered, so the kind is tested too. The
            // stored frame is not used up: a second reply line answers the same request again.
            if (!haveExpected_ || lastExpected_.kind != Kind::Request) {
                error = "reply needs an expected request first";
                return false;
            }
            // This is the first point where the request's sort and type are known, so the content
            // fields that ParseReply accepted unseen are checked here.
            if (!FakeDesktopClient::CheckReply(lastExpected_.Sort(), lastExpected_.Type(), c.reply, error))
                return false;
            if (!client_.ReplyTo(lastExpected_, c.reply)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Policy:
            if (c.policyOff)
                client_.ClearPolicy(c.sort, c.type);
            else
                client_.SetPolicy(c.sort, c.type, c.reply);
            return true;
        case Command::Send:
            if (!client_.Send(c.outgoing)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Burst:
            if (!client_.Burst(c.outgoing, c.count, c.ms, c.ids)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Raw:
            if (!client_.SendRaw(c.bytes)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Split:
            // Nothing is written yet; split and coalesce change how frames sent by later lines go
            // out.
            client_.SplitNext(c.splitAt, c.ms);
            return true;
        case Command::Coalesce:
            client_.CoalesceNext(c.count);
            return true;
        case Command::PipeSize:
            if (!client_.SetPushPipeSize(c.count)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Sleep:
            // Holds up the script only. The client's reader thread goes on receiving frames and
            // sending policy answers and delayed replies.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));
            return true;
        case Command::Close:
            // ParseCommand lets through just "push" and "pull", so the else branch stands for
            // "pull".
            if (c.text == "push")
                client_.ClosePush();
            else
                client_.ClosePull();
            return true;
        case Command::WaitClosed:
            if (!client_.WaitClosed(c.timeoutMs)) {
                error = client_.LastError();
                return false;
            }
            return true;
        case Command::Echo:
            if (out_)
                out_(c.text);
            return true;
        case Command::Lock: {
            const LockState state = client_.TestLock();
            // The parser allows three words, so the last branch means "none". LockState::Error is
            // never wanted, and a lock that cannot be tested therefore fails the line.
            const LockState wanted = c.text == "held"   ? LockState::Held
                                     : c.text == "free" ? LockState::Free
                                                        : LockState::NoFile;
            if (state != wanted) {
                // Indexed by LockState, so the order must stay that of the enum: Free, Held,
                // NoFile, Error. A new state needs an entry here.
                static const char* const names[] = {"free", "held", "none", "unreadable"};
                error = std::string("lock is ") + names[static_cast<int>(state)] + ", not " + c.text;
                return false;
            }
            return true;
        }
    }
    // Each case above returns, so this is reached only by a kind without a case, and then with no
    // error text.
    return false;
}

bool ScriptRunner::RunAll(std::istream& in, std::string& error) {
    std::string text;
    while (std::getline(in, text)) {
        // Counts blank and comment lines too, so the number in the error matches the script as an
        // editor shows it. The counter is a member and runs on if RunAll is called again.
        ++line_;
        std::string why;
        if (!Run(text, why)) {
            error = "line " + std::to_string(line_) + ": " + why;
            return false;
        }
    }
    return true;
}

// Returns a string literal, so the caller has nothing to free. The numbers in brackets are the
// default time-outs, and the syntax repeats the usage texts in ParseCommand; a new command or
// option belongs in both places.
const char* ScriptRunner::Usage() {
    return "commands (one a line, '#' starts a comment line, MS in milliseconds):\n"
           "  open [MS]                      create the FIFOs and wait for the overlay (10000)\n"
           "  expect S,T [FIELD=VALUE...] [MS]  next frame of sort S, type T; checks header fields\n"
           "                                 (oseq rseq size code desc retry_after body) and content\n"
           "                                 fields; VALUE - means absent (5000)\n"
           "  reply [code=N] [retry_after=N] [desc=TEXT] [delay=MS] [dup] [silent] [sort=N] [rseq=N]\n"
           "        [body=HEX] [FIELD=VALUE...]  answer the last expected request\n"
           "  policy S,T [reply options] | policy S,T off   standing answer to every such request\n"
           "  send S,T [oseq=N] [size=N] [cut=N] [body=HEX] [FIELD=VALUE...]\n"
           "                                 a message to the overlay (7,6 numbers itself from 1)\n"
           "  burst S,T count=N|ms=N [ids] [body=HEX] [FIELD=VALUE...]\n"
           "                                 copies as fast as the pipe takes them (ids: fresh\n"
           "                                 request ids)\n"
           "  raw HEX                        bytes as they are\n"
           "  split N MS                     next frame: N bytes, a pause of MS, the rest\n"
           "  coalesce N                     next N frames in one write\n"
           "  pipe-size BYTES                the size of our writing FIFO (F_SETPIPE_SZ)\n"
           "  sleep MS\n"
           "  close push|pull                close our writing (push) or reading (pull) end\n"
           "  wait-closed [MS]               wait until the overlay closes its end (5000)\n"
           "  lock held|free|none            check the overlay's lock on the lock file\n"
           "  echo TEXT\n"
           "VALUE may be \"quoted\" with C escapes; an unquoted @FILE is the file's contents.\n";
}

}  // namespace fakeclient
