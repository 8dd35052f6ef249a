#pragma once

#include <string>

#include <json/value.h>

namespace zub {

// One parsed document and the text of the last failed read on any of its
// views. Held by shared pointers: the document lives as long as any view or
// reader of it. Not thread-safe; one thread at a time per document.
class JsonRootContext {
public:
    // The root starts as an empty value of the given type (object or array).
    explicit JsonRootContext(Json::ValueType rootType) : m_root(rootType) {}
    JsonRootContext(const JsonRootContext&) = delete;
    JsonRootContext& operator=(const JsonRootContext&) = delete;

    Json::Value& GetRoot() { return m_root; }
    const std::string& GetErrorMessage() const { return m_errorMessage; }
    void SetErrorMessage(std::string text) { m_errorMessage = std::move(text); }

private:
    Json::Value m_root;
    std::string m_errorMessage;
};

}  // namespace zub
