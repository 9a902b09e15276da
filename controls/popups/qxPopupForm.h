// Popups: a control in a window of its own, shown next to a control of another form and closed by
// Escape, by the owner form moving or resizing, or by the owner's clicks; and the popup menu, a
// list box of items and dividers in such a popup that reports which item was clicked. Popups are
// owned top-level windows placed on the monitor's work area. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/TRef.h"
#include "ui/events/qxMethod.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TDivItem;
class TFrameList;
class TFrameListBox;
class TFrameListItem;

// Style sets of a popup: 0 the popup set (light colours), 1 light, 2 dark.
enum : std::int32_t { pmPopupSet = 0, pmLight = 1, pmDark = 2 };

class TPopupForm : public TFormComponent {
 public:
  // Makes a popup of class T in a new drawn form of its own (border style 5, the system drawer)
  // in the style set of the mode. The caller's reference keeps the popup; DestroyForm lets the
  // form go.
  template <class T, class... Args>
  static TRef<T> CreatePopup(std::int32_t mode, Args&&... args) {
    TSelectorScope scope(mode);
    TRef<TFormServices> services = scope.MakeForm();
    if (!services || !services->Root) return nullptr;
    T* popup =
        TFormComponent::Create<T>(services->Root, true, true, true, std::forward<Args>(args)...);
    popup->OwnServices = services;
    services->IsMainForm = 0;
    scope.Restore();
    popup->SetFocus();
    return TRef<T>(popup);
  }

  TRef<TFormServices> OwnServices;  // the popup's own form
  TFormServices* Owner = nullptr;   // while shown; not counted
  TMethod<void(TPopupForm*)> OnClosed;

  // Places and shows the popup at a control: below it (or above), left-aligned (or
  // right-aligned), kept inside the monitor's work area. False when the control has no form.
  bool PopupAt(TFrameControl* control, bool above, bool alignRight);
  // False when the popup or the owner is missing, or the popup is shown already.
  bool Show(TFormServices* owner, const TPoint& screenPos);
  // Ends the popup's run, which hides it.
  void Close();
  bool IsShown() const { return Owner != nullptr; }
  // Closes the popup and lets its form go (the popup is disposed with it).
  void DestroyForm();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void KeyUnhandled(TKeyboardData* key) override;
  void Resized() override;

 protected:
  explicit TPopupForm(TFrameControl* parent) : TFormComponent(parent) {}
  void Dispose() override;
  // The closing step: runs OnClosed.
  virtual void Closed();
  // Runs just before the window shows.
  virtual void Showing() {}

 private:
  friend class TFormComponent;
  // Saves the style-set and drawer selectors, sets them for a popup and restores them.
  class TSelectorScope {
   public:
    explicit TSelectorScope(std::int32_t mode);
    ~TSelectorScope() { Restore(); }
    TRef<TFormServices> MakeForm();
    void Restore();

   private:
    std::uint8_t FStyleSet;
    std::uint8_t FDrawKind;
    bool FRestored = false;
  };
  bool CloseQuery(TFormServices* services);
  void ForgetOwner();
};

class TPopupMenu : public TPopupForm {
 public:
  TFrameListBox* ListBox = nullptr;      // a child control
  TFrameListItem* ChosenItem = nullptr;  // watched for destruction; not counted
  std::int32_t MaxHeight = 0;
  std::uint8_t Cancelled = 0;

  TFrameListItem* AddItem(const std::u16string& caption);
  TDivItem* AddDivider();
  TFrameList* List() const;
  // The list's focused item's index; -1 without one or on a divider.
  std::int32_t ChosenIndex() const;
  // Sizes the list box and the popup to the items, at least minWindowWidth wide as a window
  // and at most MaxHeight high (then with a vertical bar).
  void SizeToContent(std::int32_t minWindowWidth);

  void Build() override;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

 protected:
  explicit TPopupMenu(TFrameControl* parent);
  void Dispose() override;
  void Closed() override;
  void Showing() override;

 private:
  friend class TFormComponent;
  void SetChosen(TFrameListItem* item);
};

// A popup menu in the popup style set.
TRef<TPopupMenu> CreatePopupMenu();

}  // namespace kyv
