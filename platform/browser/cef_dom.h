// A DOM node, as handed to OnFocusedNodeChanged.
#pragma once

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

class CefDOMNode : public virtual CefBaseRefCounted {
public:
    CefDOMNode(const CefString& tagName, bool editable) : tag_(tagName), editable_(editable) {}
    cef_dom_node_type_t GetType() { return DOM_NODE_TYPE_ELEMENT; }
    bool IsElement() { return true; }
    // True for a text field, a text area or an element with contenteditable.
    bool IsEditable() { return editable_; }
    CefString GetElementTagName() { return tag_; }

private:
    CefString tag_;
    bool editable_;
    IMPLEMENT_REFCOUNTING(CefDOMNode);
};
