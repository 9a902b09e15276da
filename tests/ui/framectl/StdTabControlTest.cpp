// The abstract tab control and page: a page is never the mouse target, and every abstract
// operation reaches the implementation through the base class.
#include "ui/framectl/qxStdTabControl.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/ui/frames/FrameProbes.h"

namespace kyvtest {
namespace {

using namespace kyv;
using Words = std::vector<std::string>;

// The least implementation: every operation writes its name.
class MiniPage : public TFramePage {
 public:
  // The log is borrowed from the test and shared by the tab control and its pages, so one list
  // shows the order of calls across them.
  MiniPage(TDrawFrame* frame, Words* log) : TFramePage(frame), Log(log) {}
  Words* Log;
  bool Visible = true;
  // The comma operator writes the name first and then yields the value after it, here null for a
  // page that has no button.
  TFrameControl* TabButton() override { return Note("TabButton"), nullptr; }
  // Returns the page itself, so that the caller can tell this answer from the null of TabButton.
  TFrameControl* TabCaption() override { return Note("TabCaption"), this; }
  bool GetTabVisible() override { return Note("GetTabVisible"), Visible; }
  void SetTabVisible(bool value) override { Note("SetTabVisible"), Visible = value; }
  // No routed event should get here. The word is written so that the routing test would see it if
  // a page did become the target.
  void MouseEvent(qxDrawFrameUtils::TMouseData* m) override {
    Note("page-mouse");
    TFramePage::MouseEvent(m);
  }
  void Note(const char* s) { Log->push_back(s); }
};

class MiniTabs : public TFrameTabControl {
 public:
  // The common page gets a child frame like any other page but stays out of Pages, so PageCount
  // and GetPage do not see it.
  MiniTabs(TDrawFrame* frame, Words* log) : TFrameTabControl(frame), Log(log) {
    Common = new MiniPage(NewChildFrame(), log);
  }
  Words* Log;
  MiniPage* Common;
  std::vector<TFramePage*> Pages;
  TFramePage* Active = nullptr;
  std::int32_t Values[5] = {};  // position, alignment, layout mode, fixed width, auto-size

  // The name is written before the range check, so an index outside the list also leaves a word
  // and gives null.
  TFramePage* GetPage(std::int32_t i) override {
    Note("GetPage");
    return i >= 0 && i < std::int32_t(Pages.size()) ? Pages[i] : nullptr;
  }
  std::int32_t PageCount() override { return Note("PageCount"), std::int32_t(Pages.size()); }
  std::int32_t GetTabPosition() override { return Note("GetTabPosition"), Values[0]; }
  void SetTabPosition(std::int32_t v) override { Note("SetTabPosition"), Values[0] = v; }
  std::int32_t GetAlignment() override { return Note("GetAlignment"), Values[1]; }
  void SetAlignment(std::int32_t v) override { Note("SetAlignment"), Values[1] = v; }
  TFramePage* ActivePage() override { return Note("ActivePage"), Active; }
  void SetActivePage(TFramePage* p) override { Note("SetActivePage"), Active = p; }
  std::int32_t GetLayoutMode() override { return Note("GetLayoutMode"), Values[2]; }
  void SetLayoutMode(std::int32_t v) override { Note("SetLayoutMode"), Values[2] = v; }
  std::int32_t GetFixedTabWidth() override { return Note("GetFixedTabWidth"), Values[3]; }
  void SetFixedTabWidth(std::int32_t v) override { Note("SetFixedTabWidth"), Values[3] = v; }
  std::int32_t GetAutoSize() override { return Note("GetAutoSize"), Values[4]; }
  void SetAutoSize(std::int32_t v) override { Note("SetAutoSize"), Values[4] = v; }
  TFramePage* GetCommonPage() override { return Note("GetCommonPage"), Common; }
  // The new page goes to the end of Pages and does not become active: Active changes only through
  // SetActivePage.
  TFramePage* AddPage() override {
    Note("AddPage");
    Pages.push_back(new MiniPage(NewChildFrame(), Log));
    return Pages.back();
  }
  void MouseEvent(qxDrawFrameUtils::TMouseData* m) override {
    Note("tabs-mouse");
    TFrameTabControl::MouseEvent(m);
  }
  void Note(const char* s) { Log->push_back(s); }
};

TEST(FramePage, APageIsNeverTheMouseTargetButItsChildrenAre) {
  ProbeTree t;
  Words log;
  auto* tabs = new MiniTabs(t.Root->NewChildFrame(), &log);
  // The page's bounds are relative to this control, so its top at 20 is device y 30, and the
  // child's 10 more give 40.
  tabs->SetBoundsRect({10, 10, 190, 190});
  TFramePage* page = tabs->AddPage();
  page->SetBoundsRect({0, 20, 180, 180});
  t.Add(page, "child", {10, 10, 30, 30});  // device (20, 40) .. (40, 60)
  // The points are the page's corner, its inside, its last pixel (180 wide and 160 high) and one
  // outside. The common page must refuse them too.
  for (TFramePage* p : {page, tabs->GetCommonPage()})
    for (TPoint pt : {TPoint{0, 0}, TPoint{5, 5}, TPoint{179, 159}, TPoint{-1, 300}})
      EXPECT_FALSE(p->ContainsPoint(pt.x, pt.y)) << pt.x << "," << pt.y;
  // AddPage and GetCommonPage have left their names in the log.
  log.clear();

  // Device (100, 100) lies inside the page, but the page refuses the point, so the search falls
  // back to the tab control around it. (25, 45) less the child's origin (20, 40) gives 5,5. (195,
  // 195) is past the control's edge at 190, which leaves the root.
  struct Case {
    TPoint Pos;
    Words Tabs;  // what the tab control's side heard
    Words Root;  // what the probes heard
  } cases[] = {
      {{100, 100}, {"tabs-mouse"}, {}},          // the page's empty area: the tab control
      {{25, 45}, {}, {"child:down1@5,5"}},       // a control on the page
      {{195, 195}, {}, {"root:down1@195,195"}},  // outside the tab control
  };
  for (const Case& c : cases) {
    log.clear();
    t.Log.clear();
    t.Device->RouteMouse(t.RootFrame(), c.Pos, {}, 0, mkDown, mbLeft, true);
    // The release follows at the same point, so the next case does not start with the button down.
    t.Device->RouteMouse(t.RootFrame(), c.Pos, {}, 0, mkUp, mbLeft, true);
    // Only presses are compared, because the probes also log other events.
    Words root;
    for (const std::string& w : t.Log)
      if (w.find(":down") != std::string::npos) root.push_back(w);
    // Page words are kept as well as tab words, so an event that reached a page would make the
    // comparison fail.
    Words tabsHeard;
    for (const std::string& w : log)
      if (w == "tabs-mouse" || w == "page-mouse") tabsHeard.push_back(w);
    // A press and a release each reach the target.
    if (!tabsHeard.empty()) tabsHeard.resize(tabsHeard.size() / 2);
    EXPECT_EQ(tabsHeard, c.Tabs) << c.Pos.x << "," << c.Pos.y;
    EXPECT_EQ(root, c.Root) << c.Pos.x << "," << c.Pos.y;
  }
}

TEST(FrameTabControl, EveryAbstractOperationReachesTheImplementation) {
  ProbeTree t;
  Words log;
  auto* mini = new MiniTabs(t.Root->NewChildFrame(), &log);
  // The calls below go through the base pointer, so they reach MiniTabs only by virtual dispatch.
  // mini is kept for reading Common directly, which writes no word.
  TFrameTabControl* tabs = mini;
  // Filled by the first operation and captured by reference, so the table must run in order: the
  // page operations would otherwise call through null. Each setter also has to come before the
  // getter that checks its value.
  TFramePage* added = nullptr;
  struct Op {
    const char* Name;
    std::function<void()> Call;
  } ops[] = {
      {"AddPage", [&] { added = tabs->AddPage(); }},
      {"PageCount", [&] { EXPECT_EQ(tabs->PageCount(), 1); }},
      {"GetPage", [&] { EXPECT_EQ(tabs->GetPage(0), added); }},
      {"SetTabPosition", [&] { tabs->SetTabPosition(tpBottom); }},
      {"GetTabPosition", [&] { EXPECT_EQ(tabs->GetTabPosition(), tpBottom); }},
      {"SetAlignment", [&] { tabs->SetAlignment(1); }},
      {"GetAlignment", [&] { EXPECT_EQ(tabs->GetAlignment(), 1); }},
      {"SetActivePage", [&] { tabs->SetActivePage(added); }},
      {"ActivePage", [&] { EXPECT_EQ(tabs->ActivePage(), added); }},
      {"SetLayoutMode", [&] { tabs->SetLayoutMode(tlStretched); }},
      {"GetLayoutMode", [&] { EXPECT_EQ(tabs->GetLayoutMode(), tlStretched); }},
      {"SetFixedTabWidth", [&] { tabs->SetFixedTabWidth(64); }},
      {"GetFixedTabWidth", [&] { EXPECT_EQ(tabs->GetFixedTabWidth(), 64); }},
      {"SetAutoSize", [&] { tabs->SetAutoSize(tsFitWidth | tsFitHeight); }},
      {"GetAutoSize", [&] { EXPECT_EQ(tabs->GetAutoSize(), 3); }},
      {"GetCommonPage", [&] { EXPECT_EQ(tabs->GetCommonPage(), mini->Common); }},
      {"TabButton", [&] { EXPECT_EQ(added->TabButton(), nullptr); }},
      {"TabCaption", [&] { EXPECT_EQ(added->TabCaption(), added); }},
      {"SetTabVisible", [&] { added->SetTabVisible(false); }},
      {"GetTabVisible", [&] { EXPECT_FALSE(added->GetTabVisible()); }},
  };
  for (const Op& op : ops) {
    // Clearing before each call means the log must hold exactly one word afterwards. An operation
    // that called a second one on the way would fail here.
    log.clear();
    op.Call();
    EXPECT_EQ(log, Words{op.Name});
  }
  // Still off after a page has been made active above.
  EXPECT_FALSE(tabs->FocusFollowsSelection);
}

}  // namespace
}  // namespace kyvtest
