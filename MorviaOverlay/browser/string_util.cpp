/*
 * Offers a prefix test and a text dump of a request, neither of which keeps state. The dump is
 * built in a local string, one section after the other, and the header and post data sections
 * appear only when they have entries.
 */
#include "MorviaOverlay/browser/string_util.h"

#include <vector>

bool StringStartsWith(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void DumpRequestContents(CefRefPtr<CefRequest> request, std::string& out) {
    std::string dump = "URL: " + request->GetURL().ToString();
    dump += "\nMethod: " + request->GetMethod().ToString();

    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    if (!headers.empty()) {
        dump += "\nHeaders:";
        // The header map may hold a name several times; each value then gets its own line.
        for (const auto& header : headers)
            dump += "\n\t" + header.first.ToString() + ": " + header.second.ToString();
    }

    CefRefPtr<CefPostData> postData = request->GetPostData();
    if (postData && postData->GetElementCount() > 0) {
        dump += "\nPost Data:";
        CefPostData::ElementVector elements;
        postData->GetElements(elements);
        for (const auto& element : elements) {
            if (element->GetType() == PDE_TYPE_BYTES) {
                dump += "\n\tBytes: ";
                const size_t count = element->GetBytesCount();
                if (count == 0) {
                    dump += "(empty)";
                } else {
                    std::vector<char> bytes(count);
                    // Only the bytes really delivered are added, by count, so zero bytes inside
                    // the body do not cut the text short.
                    const size_t copied = element->GetBytes(count, bytes.data());
                    dump.append(bytes.data(), copied);
                }
            } else if (element->GetType() == PDE_TYPE_FILE) {
                dump += "\n\tFile: " + element->GetFile().ToString();
            }
        }
    }
    // Replaces whatever the caller had in out; nothing is appended to it.
    out = dump;
}
