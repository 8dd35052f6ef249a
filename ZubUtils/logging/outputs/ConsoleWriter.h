#pragma once

#include <iosfwd>
#include <string>

namespace zub {

// Writes text to standard output or standard error, unchanged: no line end,
// no flush. The colour operations do nothing here.
class MonoConsoleWriter {
public:
    explicit MonoConsoleWriter(bool useStandardError);
    virtual ~MonoConsoleWriter() = default;

    virtual void SetTrace() {}
    virtual void SetDebug() {}
    virtual void SetInfo() {}
    virtual void SetWarning() {}
    virtual void SetError() {}
    virtual void SetFatal() {}
    virtual void SetStrong() {}
    virtual void SetSuperStrong() {}
    virtual void SetDimmed() {}
    virtual void ResetFont() {}
    virtual void Write(const std::string& text);
    virtual void Write(const char* text);

private:
    std::ostream& m_stream;
};

// The same with ANSI colours: each colour operation writes one escape
// sequence.
class ConsoleWriter : public MonoConsoleWriter {
public:
    explicit ConsoleWriter(bool useStandardError);

    void SetTrace() override;
    void SetDebug() override;
    void SetInfo() override;
    void SetWarning() override;
    void SetError() override;
    void SetFatal() override;
    void SetStrong() override;
    void SetSuperStrong() override;
    void SetDimmed() override;
    void ResetFont() override;
};

}  // namespace zub
