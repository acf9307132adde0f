// The forwarders through which the delegate template (event_delegate.h) implements the contact
// list's event interfaces (platform/host/contact_list_interfaces.h) and the engine's device events:
// operation k calls `Impl::Invoke<k>`. Calls come on the host's main loop.
#pragma once

#include <tuple>

#include "platform/host/contact_list_interfaces.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_interfaces.h"

namespace plugin {

// A forwarder of a one-operation interface.
#define NEX_ONE_OP_FORWARDER(Forwarder, Base, Iface, Op, Params, Args, Types)                    \
    template <class Impl>                                                                        \
    struct Forwarder : Base {                                                                    \
        using Interface = Iface;                                                                 \
        using Handlers = std::tuple<HRESULT Types>;                                              \
        HRESULT Op Params override { return static_cast<Impl*>(this)->template Invoke<0> Args; } \
    };

// clang-format off
NEX_ONE_OP_FORWARDER(ContactMenuForwarder, IContactMenuEvent, IContactMenuEvent, OnContactMenu,
    (uint32_t uin, int32_t x, int32_t y, IUnknown* frame, uint32_t* handled), (uin, x, y, frame, handled),
    (uint32_t, int32_t, int32_t, IUnknown*, uint32_t*))
NEX_ONE_OP_FORWARDER(ContentElementForwarder, IContactContentElementEvent, IContactContentElementEvent, OnContentElement,
    (IUnknown* item, IUnknown** element, uint32_t* handled), (item, element, handled), (IUnknown*, IUnknown**, uint32_t*))
NEX_ONE_OP_FORWARDER(HeadFileForwarder, IContactHeadFileQuery, IContactHeadFileQuery, GetHeadFile,
    (uint32_t uin, BSTR* path, uint32_t* found), (uin, path, found), (uint32_t, BSTR*, uint32_t*))
NEX_ONE_OP_FORWARDER(ListViewForwarder, IContactListViewEvent, IContactListViewEvent, OnListView,
    (IContactListView* view), (view), (IContactListView*))
NEX_ONE_OP_FORWARDER(ItemMessageForwarder, IContactItemMessageEvent, IContactItemMessageEvent, OnItemMessage,
    (uint32_t message, IUnknown* item, IMVData* parameter, uint32_t* handled), (message, item, parameter, handled),
    (uint32_t, IUnknown*, IMVData*, uint32_t*))
NEX_ONE_OP_FORWARDER(OpenForwarder, IContactOpenEvent, IContactOpenEvent, OnOpen,
    (uint32_t uin, uint32_t* handled), (uin, handled), (uint32_t, uint32_t*))
NEX_ONE_OP_FORWARDER(SortForwarder, IFolderSortEvent, IFolderSortEvent, OnSort,
    (uint8_t folderId, std::vector<ContactMemberRecord>* members, uint32_t* handled), (folderId, members, handled),
    (uint8_t, std::vector<ContactMemberRecord>*, uint32_t*))
NEX_ONE_OP_FORWARDER(ItemRefreshForwarder, IContactItemRefreshEvent, IContactItemRefreshEvent, OnItemRefresh,
    (IUnknown* item, uint32_t* handled), (item, handled), (IUnknown*, uint32_t*))
NEX_ONE_OP_FORWARDER(FolderChangedForwarder, IFolderChangedEvent, IFolderChangedEvent, OnFolderChanged,
    (uint16_t folderId, uint32_t value), (folderId, value), (uint16_t, uint32_t))
NEX_ONE_OP_FORWARDER(NewMsgBehaviorForwarder, INewMsgBehaviorEvent, INewMsgBehaviorEvent, OnNewMsgBehavior,
    (BSTR route, IMVData* notice, IMVData* behaviour), (route, notice, behaviour), (BSTR, IMVData*, IMVData*))
NEX_ONE_OP_FORWARDER(StatusQueryForwarder, com::DispatchImpl<IContactStatusQuery>, IContactStatusQuery, QueryStatus,
    (uint32_t a, uint32_t b, IMVData* key, IMVData** answer), (a, b, key, answer), (uint32_t, uint32_t, IMVData*, IMVData**))
NEX_ONE_OP_FORWARDER(IMStatusForwarder, IIMStatusChangeEvent, IIMStatusChangeEvent, OnIMStatusChange,
    (uint32_t kind, uint64_t uin, IMVData* data), (kind, uin, data), (uint32_t, uint64_t, IMVData*))
NEX_ONE_OP_FORWARDER(TooltipQueryForwarder, com::DispatchImpl<IContactTooltipQuery>, IContactTooltipQuery, QueryTooltip,
    (REFGUID subId, uint32_t b, IMVData* key, IMVData** answer), (subId, b, key, answer), (REFGUID, uint32_t, IMVData*, IMVData**))
NEX_ONE_OP_FORWARDER(DeviceUinForwarder, IDeviceUinQuery, IDeviceUinQuery, GetDeviceUin,
    (const wchar_t* din, uint32_t* uin, uint32_t* found), (din, uin, found), (const wchar_t*, uint32_t*, uint32_t*))
NEX_ONE_OP_FORWARDER(ControlBitsForwarder, IServerControlBitsEvent, IServerControlBitsEvent, OnControlBits,
    (uint32_t bits), (bits), (uint32_t))
NEX_ONE_OP_FORWARDER(DeviceIconUpdateForwarder, IDeviceIconUpdateEvents, IDeviceIconUpdateEvents, OnDeviceIconUpdate,
    (std::vector<uint32_t> uins), (std::move(uins)), (std::vector<uint32_t>))
// clang-format on
#undef NEX_ONE_OP_FORWARDER

template <class Impl>
struct DeviceSessionForwarder : IDeviceSessionEvent {
    using Interface = IDeviceSessionEvent;
    using Handlers = std::tuple<HRESULT(), HRESULT(const wchar_t*, uint32_t, const wchar_t*)>;
    // The number passed to Invoke is the zero-based position of the operation's signature in
    // Handlers, so this first operation uses 0 and OnSessionRefresh uses 1. Inserting a signature
    // in the tuple shifts every later number, and the calls must follow.
    HRESULT Slot1() override { return Self()->template Invoke<0>(); }
    // The strings travel as bare pointers and are not copied here. A handler that needs them after
    // it returns has to make its own copy.
    HRESULT OnSessionRefresh(const wchar_t* kind, uint32_t b, const wchar_t* id) override {
        // The word `template` is required because the type behind Self() depends on Impl. Without
        // it the compiler would read the `<` after Invoke as a less-than sign.
        return Self()->template Invoke<1>(kind, b, id);
    }

private:
    // The downcast is right only when Impl derives from this forwarder and was passed as its own
    // template argument. Nothing checks that at run time. Because the cast sits in a member body,
    // Impl may still be incomplete while its base class is being instantiated.
    Impl* Self() { return static_cast<Impl*>(this); }
};

// Unlike the one-operation forwarders made by the macro, this one is written out because its
// interface has several operations. Each keeps its own position in Handlers: count 0, folder 1,
// rule 2, factory 3.
template <class Impl>
struct ContentProviderForwarder : IContactListContentProvider {
    using Interface = IContactListContentProvider;
    using Handlers = std::tuple<HRESULT(uint32_t*), HRESULT(uint32_t, IContactFolder**),
                                HRESULT(IContactFolderRule**), HRESULT(IContactElementFactory**)>;
    // The out pointer goes on unchecked, here and in the operations below, so a null test belongs
    // in the bound handler.
    HRESULT GetFolderCount(uint32_t* count) override { return Self()->template Invoke<0>(count); }
    // The index is not compared with the result of GetFolderCount. A handler must itself deal with
    // an index past the end.
    HRESULT GetFolder(uint32_t index, IContactFolder** folder) override {
        return Self()->template Invoke<1>(index, folder);
    }
    // The rule comes back through a pointer to an interface pointer. The forwarder neither clears
    // it nor adds a reference, so what the caller finds there, also on failure, is the handler's
    // doing.
    HRESULT GetFolderRule(IContactFolderRule** rule) override { return Self()->template Invoke<2>(rule); }
    HRESULT GetElementFactory(IContactElementFactory** factory) override {
        // The handler's HRESULT is returned as it is, so a failure to supply the factory is not
        // turned into another code on the way.
        return Self()->template Invoke<3>(factory);
    }

private:
    // Private, so each forwarder has its own copy of this helper and a class that derives from
    // several of them does not call it directly.
    Impl* Self() { return static_cast<Impl*>(this); }
};

// Carries the widest interface of these forwarders, and the order of Handlers is what ties it
// together. Several signatures are identical, for instance those at positions 2 and 3, 11 and 13,
// or 12 and 14. Exchanging two such numbers would still fit the types but reach the wrong handler,
// so check positions by hand after any change.
template <class Impl>
struct ContactFolderForwarder : IContactFolder {
    using Interface = IContactFolder;
    using Handlers =
        std::tuple<HRESULT(uint32_t*), HRESULT(uint32_t, uint32_t), HRESULT(uint32_t, uint32_t, uint32_t),
                   HRESULT(uint32_t, uint32_t, uint32_t), HRESULT(uint8_t*), HRESULT(int32_t),
                   HRESULT(int32_t*), HRESULT(uint32_t*), HRESULT(bool*),
                   HRESULT(uint8_t, uint32_t, BSTR*, uint32_t*, uint32_t*, uint32_t*),
                   HRESULT(uint8_t, BSTR*), HRESULT(uint8_t, uint32_t*, uint32_t*),
                   HRESULT(uint8_t, uint32_t, uint32_t*, uint32_t*), HRESULT(uint8_t, uint32_t*, uint32_t*),
                   HRESULT(uint8_t, uint32_t, uint32_t*, uint32_t*), HRESULT(uint32_t, uint8_t*),
                   HRESULT(uint32_t, uint32_t, uint32_t, void*), HRESULT(uint8_t, int32_t*),
                   HRESULT(ContactMemberRecord*, uint32_t*)>;
    // clang-format off
    HRESULT Slot1(uint32_t* o) override { return Self()->template Invoke<0>(o); }
    // Names of the form SlotN count from one while Invoke counts from zero: Slot2 goes to 1, Slot8
    // to 7 and Slot17 to 16.
    HRESULT Slot2(uint32_t a, uint32_t b) override { return Self()->template Invoke<1>(a, b); }
    // This operation and the next share one signature, so only the numbers 2 and 3 keep their
    // handlers apart.
    HRESULT Slot3(uint32_t a, uint32_t b, uint32_t c) override { return Self()->template Invoke<2>(a, b, c); }
    HRESULT Slot4(uint32_t a, uint32_t b, uint32_t c) override { return Self()->template Invoke<3>(a, b, c); }
    // The folder id is a single byte here and in the other folder operations, although
    // FolderChangedForwarder above carries a 16-bit one. A handler serving both must mind the
    // difference in width.
    HRESULT GetFolderId(uint8_t* id) override { return Self()->template Invoke<4>(id); }
    // The position is signed and passed by value; GetPosition below returns the same type through
    // a pointer. No range is enforced between the two.
    HRESULT SetPosition(int32_t p) override { return Self()->template Invoke<5>(p); }
    HRESULT GetPosition(int32_t* p) override { return Self()->template Invoke<6>(p); }
    // Has the same signature as Slot1, a single uint32_t pointer, but is bound separately at
    // position 7.
    HRESULT Slot8(uint32_t* o) override { return Self()->template Invoke<7>(o); }
    HRESULT HasMembers(bool* h) override { return Self()->template Invoke<8>(h); }
    // Three of the out pointers have the same type, so their order in the call must match the
    // declaration exactly; a swap would compile and deliver values to the wrong places.
    HRESULT GetFolderInfo(uint8_t f, uint32_t a, BSTR* n, uint32_t* b, uint32_t* c, uint32_t* d) override {
        return Self()->template Invoke<9>(f, a, n, b, c, d);
    }
    // The name is returned as a BSTR through the pointer. The forwarder does not allocate or free
    // it, which leaves the string's ownership to the handler and the caller.
    HRESULT GetFolderName(uint8_t f, BSTR* n) override { return Self()->template Invoke<10>(f, n); }
    // FillMembers and GetMember form a pair at 11 and 12, and the online pair repeats the same two
    // signatures at 13 and 14.
    HRESULT FillMembers(uint8_t f, uint32_t* c, uint32_t* o) override { return Self()->template Invoke<11>(f, c, o); }
    // Folder and index are passed on without a bounds test, as in GetFolder of the content
    // provider.
    HRESULT GetMember(uint8_t f, uint32_t i, uint32_t* u, uint32_t* x) override { return Self()->template Invoke<12>(f, i, u, x); }
    HRESULT FillOnlineMembers(uint8_t f, uint32_t* c, uint32_t* o) override { return Self()->template Invoke<13>(f, c, o); }
    // Differs from GetMember only in the number 14. Using 12 here would quietly answer from the
    // handler for all members.
    HRESULT GetOnlineMember(uint8_t f, uint32_t i, uint32_t* u, uint32_t* x) override { return Self()->template Invoke<14>(f, i, u, x); }
    // The lookup runs from a uin to a folder id, so the uint32_t comes first, whereas the
    // neighbouring operations take the folder byte first.
    HRESULT GetFolderIdOfUin(uint32_t u, uint8_t* id) override { return Self()->template Invoke<15>(u, id); }
    HRESULT Slot17(uint32_t a, uint32_t b, uint32_t c, void* d) override { return Self()->template Invoke<16>(a, b, c, d); }
    // Takes the folder as an argument, unlike GetPosition at 6, so the two need separate handlers.
    HRESULT GetPositionOf(uint8_t f, int32_t* p) override { return Self()->template Invoke<17>(f, p); }
    // The record is passed by pointer and not const, so a handler can write into the caller's own
    // record. This is position 18, the last of the nineteen signatures.
    HRESULT UpdateMemberRecord(ContactMemberRecord* r, uint32_t* x) override { return Self()->template Invoke<18>(r, x); }
    // clang-format on

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

// Binds device events to handlers by position. The first two events take no arguments and have
// equal signatures, so nothing but 0 and 1 distinguishes them.
template <class Impl>
struct DeviceEventsForwarder : NEXDeviceEvents {
    using Interface = NEXDeviceEvents;
    using Handlers = std::tuple<HRESULT(), HRESULT(), HRESULT(uint64_t, int32_t, int32_t, uint64_t),
                                HRESULT(uint64_t, int32_t, BSTR), HRESULT(int32_t, BSTR, uint64_t, int32_t)>;
    HRESULT OnSvrDeviceListChange() override { return Self()->template Invoke<0>(); }
    HRESULT OnNfcDeviceListChange() override { return Self()->template Invoke<1>(); }
    // The operation and its result are both int32_t and stand side by side. Keep their order,
    // since the compiler cannot notice an exchange.
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin) override {
        return Self()->template Invoke<2>(din, op, result, uin);
    }
    // The BSTR is lent for the call; the forwarder does not free it, and a handler that keeps the
    // text should copy it.
    HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message) override {
        return Self()->template Invoke<3>(din, type, message);
    }
    // Here the device id is the third argument, not the first as in the two events above. Handlers
    // modelled on those must not assume the same order.
    HRESULT OnPrintJobNotify(int32_t type, BSTR jobId, uint64_t din, int32_t value) override {
        return Self()->template Invoke<4>(type, jobId, din, value);
    }

private:
    // Adjusts the pointer from the interface base to the full object, which matters when Impl has
    // further bases and this one is not at its start.
    Impl* Self() { return static_cast<Impl*>(this); }
};

}  // namespace plugin
