// Context-menu model and parameters.
#pragma once

#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

// Holds a context menu as an ordered list of items, read and edited by zero-based position, and
// the parameters that describe where the menu was asked for. Models are made through Create, since
// the constructor is private. Calls that take an index check it with Valid first, so a bad index
// gives a neutral result and changes nothing.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefMenuModel> Create() { return new CefMenuModel(); }

    bool Clear() {
        items_.clear();
        return true;
    }
    int GetCount() { return static_cast<int>(items_.size()); }
    bool AddSeparator() {
        // A separator carries -1 as its id, the same value GetCommandIdAt gives for a bad index;
        // GetTypeAt tells the two apart.
        items_.push_back({-1, CefString(), MENUITEMTYPE_SEPARATOR});
        return true;
    }
    bool AddItem(int command_id, const CefString& label) {
        items_.push_back({command_id, label, MENUITEMTYPE_COMMAND});
        return true;
    }
    // -1 / empty / MENUITEMTYPE_NONE for an index out of range.
    int GetCommandIdAt(int index) { return Valid(index) ? items_[index].id : -1; }
    CefString GetLabelAt(int index) { return Valid(index) ? items_[index].label : CefString(); }
    cef_menu_item_type_t GetTypeAt(int index) {
        return Valid(index) ? items_[index].type : MENUITEMTYPE_NONE;
    }
    bool RemoveAt(int index) {
        if (!Valid(index))
            return false;
        items_.erase(items_.begin() + index);
        return true;
    }

private:
    CefMenuModel() = default;
    // The size is cast to int to keep the comparison signed; with 3 items, 0 to 2 pass.
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(items_.size()); }
    struct Item {
        int id;
        CefString label;
        cef_menu_item_type_t type;
    };
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(CefMenuModel);
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    CefContextMenuParams(int x, int y, const CefString& pageUrl, bool editable)
        : x_(x), y_(y), pageUrl_(pageUrl), editable_(editable) {}
    int GetXCoord() { return x_; }
    int GetYCoord() { return y_; }
    CefString GetPageUrl() { return pageUrl_; }
    bool IsEditable() { return editable_; }

private:
    int x_, y_;
    CefString pageUrl_;
    bool editable_;
    IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};
