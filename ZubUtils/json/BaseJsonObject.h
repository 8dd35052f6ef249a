#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "ZubUtils/json/JsonRootContext.h"
#include "ZubUtils/string/IPrintable.h"

namespace zub {

// A view of one node of a document owned by a JsonRootContext. Copying a
// view gives a second view of the same node, not a copy of the data.
// Replacing or removing the node (an insert under its key or index, Patch,
// Resize of its array) leaves the view dangling: do not keep such views.
// Reads never change the document. Not thread-safe.
class BaseJsonObject : public IPrintable {
public:
    // Walks the members of an object node (the indices of an array node,
    // whose keys then fail to read as strings).
    class Iterator {
    public:
        Iterator(const std::shared_ptr<JsonRootContext>& context, const Json::Value& node);

        bool HasNext() const { return m_current != m_end; }
        Iterator& operator++();
        // The current member's name. False when the document is gone, or the
        // key is no string (the error text is then in the document).
        bool GetKey(std::string& key) const;

    private:
        Json::Value::const_iterator m_current;
        Json::Value::const_iterator m_end;
        std::weak_ptr<JsonRootContext> m_context;
    };

    ~BaseJsonObject() override = default;

    // The node on one line, no blanks between tokens, then a line feed.
    std::string ToString() const override;
    // The document's last error text; meaningful right after a failed call.
    const std::string& GetErrorMessage() const;
    // Members of an object, elements of an array, 0 for other nodes.
    unsigned GetLength() const;
    Iterator GetIterator() const;
    Json::Value& GetRawValue() { return *m_node; }
    const Json::Value& GetRawValue() const { return *m_node; }
    const std::shared_ptr<JsonRootContext>& GetRootContext() const { return m_context; }

protected:
    // A new document whose root has the given type, viewed at its root.
    explicit BaseJsonObject(Json::ValueType rootType);
    // requires: node lies in context's document.
    BaseJsonObject(std::shared_ptr<JsonRootContext> context, Json::Value* node);

    void SetErrorMessage(std::string text) const;

    std::shared_ptr<JsonRootContext> m_context;
    Json::Value* m_node;
};

}  // namespace zub
