/*
 * Implements the node view that JSON objects and arrays have in common. A view pairs a shared
 * pointer to the document with a raw pointer into it, so the document lives as long as one of its
 * views, and they all share one error text. Iterators hold only a weak pointer and do not keep the
 * document alive.
 */
#include "ZubUtils/json/BaseJsonObject.h"

#include <utility>

#include <json/writer.h>

#include "ZubUtils/json/JsonValueReader.h"

namespace zub {

BaseJsonObject::Iterator::Iterator(const std::shared_ptr<JsonRootContext>& context, const Json::Value& node)
    : m_current(node.begin()), m_end(node.end()), m_context(context) {}

BaseJsonObject::Iterator& BaseJsonObject::Iterator::operator++() {
    ++m_current;
    return *this;
}

bool BaseJsonObject::Iterator::GetKey(std::string& key) const {
    // Locking keeps the document alive while the key is read. Advancing and HasNext make no such
    // check.
    std::shared_ptr<JsonRootContext> context = m_context.lock();
    if (!context) {
        return false;
    }
    return JsonValueReader(std::move(context)).ReadItem(m_current.key(), key);
}

BaseJsonObject::BaseJsonObject(Json::ValueType rootType)
    : m_context(std::make_shared<JsonRootContext>(rootType)), m_node(&m_context->GetRoot()) {}

BaseJsonObject::BaseJsonObject(std::shared_ptr<JsonRootContext> context, Json::Value* node)
    : m_context(std::move(context)), m_node(node) {}

std::string BaseJsonObject::ToString() const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Comments kept by the reader would run into the one-line text ("// x{...").
    builder["commentStyle"] = "None";
    return Json::writeString(builder, *m_node) + "\n";
}

const std::string& BaseJsonObject::GetErrorMessage() const {
    return m_context->GetErrorMessage();
}

unsigned BaseJsonObject::GetLength() const {
    return m_node->isObject() || m_node->isArray() ? m_node->size() : 0;
}

BaseJsonObject::Iterator BaseJsonObject::GetIterator() const {
    return Iterator(m_context, *m_node);
}

void BaseJsonObject::SetErrorMessage(std::string text) const {
    m_context->SetErrorMessage(std::move(text));
}

}  // namespace zub
