/*
 * Keeps one global chain of window and method pairs and searches it from the head, so for a window
 * entered twice the newest entry receives the messages and is the first to be removed.
 */
#include "ui/app/winWndUtils.h"

#include "core/base/TRef.h"

namespace kyv {

THookStore* HookStores = nullptr;

win::WNDPROC MakeHookStoreProc(win::HWND window, const TWndProcMethod& method) {
  auto* store = new THookStore;
  store->Window = window;
  store->WndMethod = method;
  store->Next = HookStores;
  HookStores = store;
  return &HookStoreWndProc;
}

bool RemoveHookStore(win::HWND window) {
  for (THookStore** link = &HookStores; *link; link = &(*link)->Next) {
    THookStore* store = *link;
    if (store->Window != window) continue;
    *link = store->Next;
    store->Next = nullptr;
    store->Free();
    return true;
  }
  return false;
}

win::LRESULT HookStoreWndProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                              win::LPARAM lParam) {
  for (THookStore* store = HookStores; store; store = store->Next) {
    if (store->Window != window) continue;
    // Held while the method runs: the method may remove the window's store.
    TRef<THookStore> hold(store);
    // The arguments live in this stack frame, so the method must not keep the pointer after it
    // returns.
    TWndProcArgs args{window, msg, wParam, lParam};
    return store->WndMethod(&args);
  }
  return 0;
}

}  // namespace kyv
