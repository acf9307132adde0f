// The framework's objects that are no elements: image, fill, font, the message and confirmation
// boxes and the input dialog (both answered by BoxScript). Main loop only.
#pragma once

#include <string>

#include "platform/com/host_object.h"
#include "platform/host/ui/ui_interfaces.h"

struct IRDInputDialog : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8CB7D875-8F57-4AEF-8C6D-E23416015040}");
    virtual HRESULT Setup(uint32_t option) = 0;
    // Reads "strTitle", "strPromptText", "strInputText", "nLimitLength" (characters, or UTF-8 bytes
    // when "strLimitType" is "UTF8") and writes the entered text back to "strInputText"; `result`
    // 1 = cancelled.
    virtual HRESULT DoModal(IMVData* options, IRDElement* parent, int32_t* result) = 0;
};

namespace ui {

class ImageObject final : public com::HostObject<IRDImage> {
public:
    HRESULT LoadFromPath(const wchar_t* path, uint32_t option) override;
    HRESULT GetPath(BSTR* path) override;
    HRESULT GetSize(int32_t* cx, int32_t* cy) override;

private:
    std::wstring m_strPath;
    int32_t m_cx = 0, m_cy = 0;
};

class FillObject final : public com::HostObject<IRDFill> {
public:
    HRESULT SetColor(uint32_t argb) override;
    uint32_t GetColor() override { return m_dwArgb; }

private:
    uint32_t m_dwArgb = 0;
};

class FontObject final : public com::HostObject<IRDFont> {
public:
    HRESULT SetFontName(const wchar_t* name) override;
    HRESULT GetFontName(BSTR* name) override;

private:
    std::wstring m_strName;
};

// One object answers the message box and the confirmation box, each as its kind was created.
class MessageBoxObject final : public IRDConfirmBox {
public:
    explicit MessageBoxObject(bool confirmation) : m_bConfirmation(confirmation) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override;
    HRESULT SetText(const wchar_t* text) override;
    HRESULT SetTitle(const wchar_t* title) override;
    HRESULT SetStyle(uint32_t style) override;
    HRESULT DoModal(IRDElement* owner, int32_t* answer) override;

private:
    ULONG m_nRef = 0;
    const bool m_bConfirmation;
    std::wstring m_strText, m_strTitle;
    uint32_t m_dwStyle = 0;
};

class InputDialogObject final : public com::HostObject<IRDInputDialog> {
public:
    HRESULT Setup(uint32_t option) override { return S_OK; }
    HRESULT DoModal(IMVData* options, IRDElement* parent, int32_t* result) override;
};

}  // namespace ui
