// Reading a MUI document through MSXML's DOM (the version-independent document class, in-process).
#include "pages/mui_win/mui.h"

#include <msxml2.h>
#include <oleauto.h>
#include <shlwapi.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The version-independent DOM document class of MSXML.
constexpr CLSID kDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// The interface requested from CoCreateInstance. It has to stay the id of IXMLDOMDocument2,
// because the returned pointer is stored as that type through a cast.
constexpr IID kDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Owns one COM reference and releases it at the end of the scope. Copying is disabled because two
// holders would release the same reference twice.
template <class T> struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    // For out parameters. It does not release a pointer already held, so use it only on an empty
    // holder.
    T** put() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct Bstr {
    BSTR s = nullptr;
    explicit Bstr(const wchar_t* text = nullptr) : s(text ? SysAllocString(text) : nullptr) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    // SysFreeString accepts null, so an empty holder needs no test.
    ~Bstr() { SysFreeString(s); }
};

std::string hresult(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// The value of one attribute of an attribute map; nothing when it is missing.
std::optional<plat::wstring16> attribute(IXMLDOMNamedNodeMap* attrs, const wchar_t* name) {
    Com<IXMLDOMNode> attr;
    Bstr n(name);
    // Compared with S_OK rather than tested with FAILED, because MSXML reports a missing attribute
    // with the success code S_FALSE.
    if (attrs->getNamedItem(n.s, attr.put()) != S_OK || !attr) return std::nullopt;
    VARIANT v;
    VariantInit(&v);
    if (attr->get_nodeValue(&v) != S_OK || v.vt != VT_BSTR) {
        VariantClear(&v);
        return std::nullopt;
    }
    // A null BSTR is a valid empty string, so an attribute that is present but empty yields an
    // empty text, not nullopt. The text is copied before VariantClear frees the BSTR.
    plat::wstring16 text(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    VariantClear(&v);
    return text;
}

// One child node of the mui element: comments and text have no attribute map.
MuiNode readNode(IXMLDOMNode* child) {
    MuiNode node;
    Com<IXMLDOMNamedNodeMap> attrs;
    if (child->get_attributes(attrs.put()) != S_OK || !attrs) return node;
    node.hasAttributes = true;
    node.id = attribute(attrs.p, L"id");
    node.val = attribute(attrs.p, L"val");
    return node;
}

} // namespace

MuiDocument MuiReadXmlMsxml(std::span<const std::uint8_t> bytes) {
    MuiDocument doc;
    // SHCreateMemStream takes its length as a UINT, so a larger size would be cut by the cast
    // below.
    if (bytes.size() > UINT_MAX) {
        doc.error = "the document is too large";
        return doc;
    }
    Com<IXMLDOMDocument2> dom;
    HRESULT hr = CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2,
                                  reinterpret_cast<void**>(dom.put()));
    if (FAILED(hr) || !dom) {
        doc.error = "MSXML is not available (" + hresult(hr) + ")";
        return doc;
    }
    // With asynchronous loading off, load() returns only when parsing has finished, so its result
    // can be tested at once. The other two settings turn off validation and the fetching of
    // external definitions.
    dom->put_async(VARIANT_FALSE);
    dom->put_validateOnParse(VARIANT_FALSE);
    dom->put_resolveExternals(VARIANT_FALSE);

    Com<IStream> stream;
    // The new stream arrives with one reference, which the holder takes over and releases.
    stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!stream) {
        doc.error = "no memory stream for the document";
        return doc;
    }
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    // For the same reason `source` must not be passed to VariantClear, which would release that
    // reference a second time.
    source.punkVal = stream.p; // borrowed: `stream` keeps its reference
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = dom->load(source, &loaded);
    // A document that does not parse makes load() return S_FALSE, which FAILED would let through.
    if (hr != S_OK || loaded != VARIANT_TRUE) {
        doc.error = "MSXML cannot read the document (" + hresult(hr) + ")";
        // The general message above stays unless MSXML can give a reason, which then replaces it
        // together with the line number.
        Com<IXMLDOMParseError> parseError;
        if (dom->get_parseError(parseError.put()) == S_OK && parseError) {
            long line = 0;
            BSTR reason = nullptr;
            parseError->get_line(&line);
            if (parseError->get_reason(&reason) == S_OK && reason) {
                std::wstring r(reason, SysStringLen(reason));
                // Trailing line breaks and spaces are removed so that the reason fits on one line
                // of the problem list.
                while (!r.empty() && (r.back() == L'\n' || r.back() == L'\r' || r.back() == L' '))
                    r.pop_back();
                doc.error = "line " + std::to_string(line) + ": " + plat::toUtf8(r);
            }
            SysFreeString(reason);
        }
        return doc;
    }
    Com<IXMLDOMNode> mui;
    Bstr query(L"//mui");
    // As above, S_FALSE means no match. The query takes the first mui element at any depth, the
    // same choice MuiReadXml makes.
    if (dom->selectSingleNode(query.s, mui.put()) != S_OK || !mui) {
        doc.error = "there is no element named mui";
        return doc;
    }
    Com<IXMLDOMNodeList> children;
    long length = 0;
    if (mui->get_childNodes(children.put()) != S_OK || !children || children->get_length(&length) != S_OK) {
        doc.error = "the children of the mui element cannot be read";
        return doc;
    }
    for (long i = 0; i < length; ++i) {
        Com<IXMLDOMNode> child;
        if (children->get_item(i, child.put()) == S_OK && child) doc.nodes.push_back(readNode(child.p));
    }
    // Set last: each earlier return leaves ok false and the node list empty, as MuiDocument
    // requires of a reader that fails.
    doc.ok = true;
    return doc;
}
