// Our own long text on a real X server, read as Latin-1 by many programs at once: one Latin-1
// copy serves every program that asks for STRING or TEXT, also those that never take their parts,
// and it goes once the text is replaced and no program is left in its transfer. Programs that take
// their parts get the text whole in every form, also when it is replaced while they read.
// One test per file: the window layer's backend is chosen once per process.
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/WinClipboard.h"
#include "platform/window/WinClipboardX11.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/clipbrd/winClipbrd.h"

// Last: the X11 headers define macros (None, Bool, Status ...) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The display must be chosen before the framework starts.
KYV_TEST_STARTS_ITSELF()

namespace latin1clip {
namespace {

using namespace kyv;
using Clock = std::chrono::steady_clock;

// A program reading the CLIPBOARD selection on a connection of its own, one step at a time.
class Reader {
 public:
  ~Reader() {
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  bool Open(const std::string& display) {
    FDisplay = XOpenDisplay(display.c_str());
    if (!FDisplay) return false;
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    FProperty = XInternAtom(FDisplay, "KYV_TEST_TEXT", False);
    FIncr = XInternAtom(FDisplay, "INCR", False);
    XSelectInput(FDisplay, FWindow, PropertyChangeMask);
    return true;
  }

  Atom Intern(const char* name) { return XInternAtom(FDisplay, name, False); }

  // Asks for the target and waits for the owner's answer; the type it answers with (INCR: the
  // text comes in parts; otherwise the text is in Text), 0 when it refused or did not answer.
  Atom Ask(Atom target) {
    XConvertSelection(FDisplay, Intern("CLIPBOARD"), target, FProperty, FWindow, CurrentTime);
    XFlush(FDisplay);
    XEvent e;
    if (!WaitFor(e,
                 [&](const XEvent& x) {
                   return x.type == SelectionNotify && x.xselection.requestor == FWindow;
                 }) ||
        e.xselection.property == 0)
      return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(FDisplay, FWindow, FProperty, 0, 1L << 24, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return 0;
    if (data && type != FIncr) Text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return type;
  }

  // After an INCR answer: takes the parts that come, at most parts of them (all when negative),
  // appending them to Text; true once the empty part ended the transfer.
  bool TakeParts(int parts = -1) {
    for (; parts != 0; --parts) {
      // Deleting what is there (the size, or the part before) asks for the next part.
      XDeleteProperty(FDisplay, FWindow, FProperty);
      XFlush(FDisplay);
      XEvent e;
      if (!WaitFor(e, [&](const XEvent& x) {
            return x.type == PropertyNotify && x.xproperty.window == FWindow &&
                   x.xproperty.atom == FProperty && x.xproperty.state == PropertyNewValue;
          }))
        return false;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(FDisplay, FWindow, FProperty, 0, 1L << 24, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) != Success)
        return false;
      if (data) Text.append(reinterpret_cast<const char*>(data), count);
      if (data) XFree(data);
      PartType = type;
      if (count == 0) {
        XDeleteProperty(FDisplay, FWindow, FProperty);
        XFlush(FDisplay);
        return true;
      }
    }
    return false;
  }

  Atom IncrAtom() const { return FIncr; }

  std::string Text;
  Atom PartType = 0;  // the type the parts came as

 private:
  template <class TMatch>
  bool WaitFor(XEvent& e, TMatch&& match) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XNextEvent(FDisplay, &e);
        if (match(e)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd = {ConnectionNumber(FDisplay), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  ::Display* FDisplay = nullptr;
  ::Window FWindow = 0;
  Atom FProperty = 0, FIncr = 0;
};

// Waits until the owner's Latin-1 copies are that many; the count then.
std::size_t WaitForCopies(std::size_t want) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (win::clipboard_x11::Latin1CopiesAlive() != want && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return win::clipboard_x11::Latin1CopiesAlive();
}

TEST(ClipbrdXvfbLatin1, OneLatin1CopyServesEveryReaderAndGoesWithItsText) {
  const std::string xvfb = kyvtest::FindProgram("Xvfb");
  if (xvfb.empty()) KYV_SKIP_MISSING("no Xvfb installed: the X clipboard is not tested");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  StartUIUnits();
  CreateApplicationHook();
  ASSERT_NE(WinApp, nullptr);
  ASSERT_FALSE(win::WindowLayerHeadless());
  ASSERT_NE(WinClipboard, nullptr);

  // The longest text the clipboard takes, all of it in Latin-1: above the server's largest
  // request in either form, so every program is sent it in parts.
  const std::size_t bytes = win::MaxClipboardTextBytes;
  const std::string latin1 = std::string(bytes - 2, 'a') + "\xe9";
  const std::string utf8 = std::string(bytes - 2, 'a') + "\xc3\xa9";
  WinClipboard->SetText(std::u16string(bytes - 2, u'a') + u"\u00e9");

  // Twenty programs ask for STRING and never take a part.
  std::vector<std::unique_ptr<Reader>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Reader>());
    ASSERT_TRUE(idle.back()->Open(server.Display));
    ASSERT_EQ(idle.back()->Ask(XA_STRING), idle.back()->IncrAtom()) << "reader " << i;
  }
  EXPECT_EQ(win::clipboard_x11::Latin1CopiesAlive(), 1u);

  // Programs that take their parts, in every form; after the first part the text is replaced.
  struct Form {
    const char* Target;
    const std::string& Expected;
    const char* Type;
  };
  const Form forms[] = {{"UTF8_STRING", utf8, "UTF8_STRING"},
                        {"STRING", latin1, "STRING"},
                        {"TEXT", latin1, "STRING"}};
  std::vector<std::unique_ptr<Reader>> readers;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.Target);
    readers.push_back(std::make_unique<Reader>());
    Reader& r = *readers.back();
    ASSERT_TRUE(r.Open(server.Display));
    ASSERT_EQ(r.Ask(r.Intern(form.Target)), r.IncrAtom());
    ASSERT_FALSE(r.TakeParts(1));
    ASSERT_FALSE(r.Text.empty()) << "no part came";
  }
  EXPECT_EQ(win::clipboard_x11::Latin1CopiesAlive(), 1u);
  WinClipboard->SetText(u"Gr\u00fc\u00dfe \u2713");
  for (std::size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(forms[i].Target);
    Reader& r = *readers[i];
    ASSERT_TRUE(r.TakeParts());
    EXPECT_EQ(r.PartType, r.Intern(forms[i].Type));
    EXPECT_EQ(r.Text.size(), forms[i].Expected.size());
    EXPECT_TRUE(r.Text == forms[i].Expected);
  }
  // The idle programs go: no program holds the replaced text's copy any more, and none is made
  // for the new text before a program asks for one.
  idle.clear();
  readers.clear();
  EXPECT_EQ(WaitForCopies(0), 0u);

  // The new text, short: its Latin-1 in one piece, '?' for what Latin-1 lacks; TEXT gives it in
  // UTF-8 then, as Latin-1 cannot hold it whole.
  Reader asString, asText;
  ASSERT_TRUE(asString.Open(server.Display) && asText.Open(server.Display));
  EXPECT_EQ(asString.Ask(XA_STRING), XA_STRING);
  EXPECT_EQ(asString.Text,
            "Gr\xfc\xdf"
            "e ?");
  EXPECT_EQ(asText.Ask(asText.Intern("TEXT")), asText.Intern("UTF8_STRING"));
  EXPECT_EQ(asText.Text,
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x9c\x93");
  // The new text's copy, made once for both.
  EXPECT_EQ(win::clipboard_x11::Latin1CopiesAlive(), 1u);

  WinApp->Finalize();
  WinApp->Free();
}

}  // namespace
}  // namespace latin1clip
