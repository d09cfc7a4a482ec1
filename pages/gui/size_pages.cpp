/*
 * Offers the camera's resolutions as columns of radio buttons, one for the preview and on some
 * pages a second for still images. A button's position in its column is the resolution index used
 * with the camera. OnConnect reads the current indices, OnActivate labels and checks the buttons,
 * and OnApplyChanges reads the buttons back and writes the indices. The concrete pages differ
 * mainly in their dialog and button lists, while one of them also restricts the still column
 * according to the chosen preview size.
 */
#include "pages/gui/size_pages.h"

#include "pages/model/size_model.h"

#include <new>
#include <vector>

namespace pages {

namespace {

constexpr int kTitleSize = 112;
// The order within each array matters: position k stands for resolution index k. The pages keep
// spans onto these arrays instead of copies, so the arrays must live as long as the pages do.
constexpr int kPreview1[] = {1034};
constexpr int kPreview2[] = {1034, 1035};
constexpr int kPreview3[] = {1034, 1035, 1036};
constexpr int kPreview4[] = {1034, 1035, 1036, 1038};
constexpr int kStill2[] = {1038, 1039};
constexpr int kStill3[] = {1038, 1039, 1042};
constexpr int kPreview8[] = {1451, 1452, 1453, 1454, 1455, 1456, 1457, 1458};
constexpr int kStill8[] = {1461, 1462, 1463, 1464, 1465, 1466, 1467, 1468};

int ReadColumn(HWND window, std::span<const int> buttons, int current) {
    bool checked[8] = {};
    // At most eight buttons are read, the size of `checked`; a longer column would need a larger
    // array.
    const size_t n = buttons.size() < 8 ? buttons.size() : 8;
    for (size_t i = 0; i < n; ++i)
        checked[i] = IsDlgButtonChecked(window, buttons[i]) == BST_CHECKED;
    // The current index goes along with the button states, as the states alone may not settle the
    // selection.
    return ReadColumnSelection(std::span<const bool>(checked, n), current);
}

} // namespace

CSizePropertyPage::CSizePropertyPage(IUnknown* outer, int dialogId, std::span<const int> previewButtons,
                                     std::span<const int> stillButtons)
    : CMuiPropertyPage(L"LumivexSize", outer, dialogId, kTitleSize), m_previewButtons(previewButtons),
      m_stillButtons(stillButtons) {}

HRESULT STDMETHODCALLTYPE CSizePropertyPage::Apply() {
    // Without a site the page is not attached to a frame, so nothing is applied.
    if (!Site()) return E_UNEXPECTED;
    return OnApplyChanges();
}

void CSizePropertyPage::LabelAndCheck(std::span<const int> buttons, int index) {
    for (size_t k = 0; k < buttons.size(); ++k) {
        // Reset for each button, so a failed query labels it from 0 by 0 and not with the previous
        // button's size.
        std::int32_t width = 0, height = 0;
        if (m_velkor) m_velkor->get_Resolution(static_cast<std::uint32_t>(k), &width, &height);
        SetText(buttons[k], ResolutionLabel(width, height).c_str());
        // Sets each button explicitly, so at most one ends up checked: index 1 with {1034, 1035,
        // 1036} checks 1035 and clears the others. An index outside the column leaves them all
        // clear.
        CheckDlgButton(Window(), buttons[k], static_cast<int>(k) == index ? BST_CHECKED : BST_UNCHECKED);
    }
}

HRESULT CSizePropertyPage::OnActivate() {
    TranslateControls();
    LabelAndCheck(m_previewButtons, m_previewIndex);
    // The still column carries the preview column's resolutions.
    LabelAndCheck(m_stillButtons, m_stillIndex);
    SetInitialised();
    return S_OK;
}

void CSizePropertyPage::ReadSelection() {
    m_previewIndex = ReadColumn(Window(), m_previewButtons, m_previewIndex);
}

CPreviewSizePropertyPage::CPreviewSizePropertyPage(IUnknown* outer, int dialogId,
                                                   std::span<const int> previewButtons)
    : CSizePropertyPage(outer, dialogId, previewButtons, {}) {}

HRESULT CPreviewSizePropertyPage::OnConnect(IUnknown* object) {
    const HRESULT hr = CMuiPropertyPage::OnConnect(object);
    if (FAILED(hr)) return hr;
    std::uint32_t index = 0;
    // If the camera does not give its size, the index the page already had is kept.
    if (SUCCEEDED(m_velkor->get_eSize(&index))) m_previewIndex = static_cast<int>(index);
    return S_OK;
}

HRESULT CPreviewSizePropertyPage::OnApplyChanges() {
    // Without a window there are no buttons to read, and the stored index is written as it is.
    if (Window()) ReadSelection();
    if (!m_velkor) return E_POINTER;
    m_velkor->put_eSize(static_cast<std::uint32_t>(m_previewIndex));
    return S_OK;
}

CStillSizePropertyPage::CStillSizePropertyPage(IUnknown* outer, int dialogId,
                                               std::span<const int> previewButtons,
                                               std::span<const int> stillButtons)
    : CSizePropertyPage(outer, dialogId, previewButtons, stillButtons) {}

CStillSizePropertyPage::~CStillSizePropertyPage() {
    if (m_still) m_still->Release();
}

HRESULT CStillSizePropertyPage::OnConnect(IUnknown* object) {
    // Goes straight to the common page class; the preview index is then read below together with
    // the still index.
    const HRESULT hr = CMuiPropertyPage::OnConnect(object);
    if (FAILED(hr)) return hr;
    // Drops the reference from an earlier connect before a new one is stored.
    if (m_still) {
        m_still->Release();
        m_still = nullptr;
    }
    void* itf = nullptr;
    if (FAILED(object->QueryInterface(IID_IVelkorStillImage, &itf))) return E_NOINTERFACE;
    if (!itf) return E_FAIL;
    m_still = static_cast<IVelkorStillImage*>(itf);
    std::uint32_t index = 0;
    if (SUCCEEDED(m_velkor->get_eSize(&index))) m_previewIndex = static_cast<int>(index);
    index = 0;
    if (SUCCEEDED(m_still->get_eStillSize(&index))) m_stillIndex = static_cast<int>(index);
    return S_OK;
}

HRESULT CStillSizePropertyPage::OnDisconnect() {
    if (m_still) m_still->Release();
    m_still = nullptr;
    return CMuiPropertyPage::OnDisconnect();
}

HRESULT CStillSizePropertyPage::OnApplyChanges() {
    if (Window()) {
        ReadSelection();
        m_stillIndex = ReadColumn(Window(), m_stillButtons, m_stillIndex);
    }
    // Both interfaces are checked before the first write, so a missing one cannot leave the
    // preview size changed and the still size not.
    if (!m_velkor || !m_still) return E_POINTER;
    m_velkor->put_eSize(static_cast<std::uint32_t>(m_previewIndex));
    m_still->put_eStillSize(static_cast<std::uint32_t>(m_stillIndex));
    return S_OK;
}

CSize10PropertyPage::CSize10PropertyPage(IUnknown* outer)
    : CPreviewSizePropertyPage(outer, 1088, kPreview1) {}
void CSize10PropertyPage::ReadSelection() {
    // With a single button there is nothing to choose, so index 0 is applied whatever the button's
    // state or the index read on connect.
    m_previewIndex = 0;
}
dsb::CUnknown* CSize10PropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CSize10PropertyPage>(outer, hr);
}

// Defines the constructor and factory of a page that adds no behaviour of its own. The trailing
// arguments are one button list for a preview page or two for a page with stills, in the order the
// base constructor takes them.
#define LVX_SIZE_PAGE_BODY(cls, base, dialog, ...)                                                           \
    cls::cls(IUnknown* outer) : base(outer, dialog, __VA_ARGS__) {}                                          \
    dsb::CUnknown* cls::CreateInstance(IUnknown* outer, HRESULT* hr) {                                       \
        return CreatePage<cls>(outer, hr);                                                                   \
    }
LVX_SIZE_PAGE_BODY(CSize20PropertyPage, CPreviewSizePropertyPage, 1089, kPreview2)
LVX_SIZE_PAGE_BODY(CSize30PropertyPage, CPreviewSizePropertyPage, 1103, kPreview3)
LVX_SIZE_PAGE_BODY(CSize40PropertyPage, CPreviewSizePropertyPage, 1105, kPreview4)
LVX_SIZE_PAGE_BODY(CSize33PropertyPage, CStillSizePropertyPage, 123, kPreview3, kStill3)
LVX_SIZE_PAGE_BODY(CSize88PropertyPage, CStillSizePropertyPage, 1092, kPreview8, kStill8)
#undef LVX_SIZE_PAGE_BODY

CSize22PropertyPage::CSize22PropertyPage(IUnknown* outer)
    : CStillSizePropertyPage(outer, 1087, kPreview2, kStill2) {}
dsb::CUnknown* CSize22PropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CSize22PropertyPage>(outer, hr);
}

HRESULT CSize22PropertyPage::OnActivate() {
    m_initialised = false;
    CSizePropertyPage::OnActivate();
    // The base OnActivate has just marked the page as initialised. The mark is taken back so that
    // OnReceiveMessage ignores clicks until the still column has been adjusted.
    m_initialised = false;
    ApplyStillRule(m_previewIndex);
    SetInitialised();
    return S_OK;
}

void CSize22PropertyPage::ApplyStillRule(int previewIndex) {
    // Without the still interface the rule is worked out with a count of zero.
    const std::uint32_t count = m_still ? m_still->get_StillResolutionNumber() : 0;
    const int current = ReadColumn(Window(), m_stillButtons, m_stillIndex);
    const StillColumnState s = Size22StillColumn(previewIndex, current, count);
    // The only correction made is back to the first still size: when the rule gives an index other
    // than the current one, 1038 is checked in place of 1039.
    if (s.stillIndex != current) {
        CheckDlgButton(Window(), 1039, BST_UNCHECKED);
        CheckDlgButton(Window(), 1038, BST_CHECKED);
    }
    // Set on each call, so choosing another preview size can also enable the second still size
    // again.
    EnableWindow(GetDlgItem(Window(), 1039), s.secondEnabled);
}

INT_PTR CSize22PropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_COMMAND && m_initialised && HIWORD(wp) == BN_CLICKED) {
        // Adjusts the still column as soon as a preview button is clicked, before anything is
        // applied: 1034 is preview index 0 and 1035 is index 1. The message then goes on to the
        // base class as usual.
        if (LOWORD(wp) == 1034) ApplyStillRule(0);
        if (LOWORD(wp) == 1035) ApplyStillRule(1);
    }
    return CStillSizePropertyPage::OnReceiveMessage(window, message, wp, lp);
}

} // namespace pages
