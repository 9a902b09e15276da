// The styled controls against the 16.7 ms frame of a 60 Hz screen, on headless drawn forms with
// the built-in sheet and the software drawer: a list box of 10,000 items built, fitted and paged
// down ten times, then painted; a message box of 2,000 characters built and laid out up to its
// first paint; a one-line edit given a pasted text of 10 kB to 1 MB, then painted, clicked into
// and walked through by the caret, or typed into, with and without characters that the font
// fallback draws. Each reports "frames", the share of one frame an iteration
// takes (1 = 16.7 ms).
// Run with KYV_HEADLESS=1 (the benchmark sets it when it is not set).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/base/TRef.h"
#include "ui/app/winApplication.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxDrawFrames.h"

namespace {

using namespace kyv;
using Clock = std::chrono::steady_clock;

constexpr double FrameSeconds = 1.0 / 60.0;

// The application and one form that stays open, so that closing a measured form does not end
// the program; made once, never released (the window layer's queue goes before statics do).
void StartOnce() {
  static const bool started = [] {
    setenv("KYV_HEADLESS", "1", 0);
    StartControlsUnits();
    CreateApplicationHook();
    (void)CreateFrameForm(0, false).Detach();
    return true;
  }();
  (void)started;
}

// Lays out and paints the whole client area once, as the first frame of a shown form.
void FirstPaint(TFormServices* services) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (!drawn || !drawn->Form || !services->Root) return;
  TServiceForm* form = drawn->Form.Get();
  form->BeginUpdate(1);
  form->EndUpdate();
  if (TDevDrawSurface* surface = form->Surface.Get())
    surface->PaintRect({0, 0, services->Root->Width, services->Root->Height});
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void ReportFrames(benchmark::State& state, double seconds) {
  state.counters["frames"] =
      benchmark::Counter(seconds / FrameSeconds, benchmark::Counter::kAvgIterations);
}

void BM_ListBoxBuildFitTenPageDowns(benchmark::State& state) {
  StartOnce();
  constexpr std::int32_t Width = 300, Height = 400;
  double seconds = 0, form = 0, items = 0, fit = 0, pages = 0, paint = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    TRef<TFormServices> services = CreateFrameForm(1, false);
    services->IsMainForm = 0;
    services->SetState(fsDirect3DDrawer, false);
    services->SetClientSize(Width, Height);
    services->Show();
    TFrameControl* root = services->Root;
    auto* box = new TFrameListBox(root->NewChildFrame());
    box->SetSize(Width, Height);
    TFrameList* list = box->List();
    const auto built = Clock::now();
    list->BeginUpdate();
    for (std::int64_t i = 0; i < state.range(0); ++i)
      list->AddItem(u"Item " + std::u16string(1, u'A' + i % 26));
    list->EndUpdate();
    const auto filled = Clock::now();
    box->FitList();
    list->SetFocus();
    const auto fitted = Clock::now();
    auto key = MakeRef<TKeyboardData>();
    for (int i = 0; i < 10; ++i) {
      key->Key = 34;  // PageDown
      key->State = ksDown;
      key->Shift = 0;
      key->Handled = 0;
      root->DispatchKey(key.Get());
    }
    const auto paged = Clock::now();
    FirstPaint(services.Get());
    const auto painted = Clock::now();
    seconds += Seconds(start, painted);
    form += Seconds(start, built);
    items += Seconds(built, filled);
    fit += Seconds(filled, fitted);
    pages += Seconds(fitted, paged);
    paint += Seconds(paged, painted);
    benchmark::DoNotOptimize(list->FocusedItem());
    services->SetState(fsVisible, false);
  }
  ReportFrames(state, seconds);
  // Where the time goes, in milliseconds per iteration.
  for (auto [name, value] : {std::pair{"form_ms", form},
                             {"items_ms", items},
                             {"fit_ms", fit},
                             {"pages_ms", pages},
                             {"paint_ms", paint}})
    state.counters[name] = benchmark::Counter(value * 1000, benchmark::Counter::kAvgIterations);
}
// 1,000 items beside the 10,000 show how building grows with the count.
BENCHMARK(BM_ListBoxBuildFitTenPageDowns)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A message box form that does not end the program when it closes; nil (the run marked failed)
// when none could be made.
TFrameMessageBox* NewBenchMessageBox(benchmark::State& state, TRef<TFormServices>& services) {
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  if (!box) {
    state.SkipWithError("no message box form");
    return nullptr;
  }
  services->IsMainForm = 0;
  return box;
}

// Wrapping a message text of 1,000 to 10,000 characters of short words (and one word of as many
// W, broken over lines) into a box's lines: the time should grow with the text, not its square.
void BM_MessageBoxWrap(benchmark::State& state) {
  StartOnce();
  const auto length = static_cast<std::size_t>(state.range(0));
  std::u16string text;
  if (state.range(1)) {
    text.assign(length, u'W');
  } else {
    for (std::int32_t i = 0; text.size() < length; ++i)
      text += std::u16string(static_cast<std::size_t>(1 + i % 9), u'a' + i % 26) + u" ";
    text.resize(length);
  }
  double lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TFormServices> services;
    TFrameMessageBox* box = NewBenchMessageBox(state, services);
    if (!box) break;
    state.ResumeTiming();
    box->AddText(text, u"\r", MessageBoxMaxTextWidth);
    lines = static_cast<double>(box->TextLines.size());
    benchmark::DoNotOptimize(box->TextLines.size());
    state.PauseTiming();
    services.Reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
  state.counters["chars"] = static_cast<double>(length);
}
BENCHMARK(BM_MessageBoxWrap)
    ->ArgNames({"chars", "one_word"})
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({10000, 0})
    ->Args({3000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_MessageBox2000CharactersToFirstPaint(benchmark::State& state) {
  StartOnce();
  // Words of one to nine letters, some line breaks: 2,000 characters.
  std::u16string text;
  for (std::int32_t i = 0; text.size() < 2000; ++i) {
    text.append(static_cast<std::size_t>(1 + i % 9), static_cast<char16_t>(u'a' + i % 26));
    text += i % 40 == 39 ? u"\r\n" : u" ";
  }
  text.resize(2000);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    TRef<TFormServices> services;
    TFrameMessageBox* box = NewBenchMessageBox(state, services);
    if (!box) break;
    services->SetCaption(u"Message");
    box->AddButton(u"OK")->SetDefault(true);
    box->AddButton(u"Cancel")->SetCancel(true);
    box->AddText(text, u"\r", MessageBoxMaxTextWidth);
    services->CenterOnWorkArea();
    services->Show();
    FirstPaint(services.Get());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(box->TextLines.size());
    state.counters["lines"] = static_cast<double>(box->TextLines.size());
    services->SetState(fsVisible, false);
  }
  ReportFrames(state, seconds);
}
BENCHMARK(BM_MessageBox2000CharactersToFirstPaint)->Unit(benchmark::kMillisecond);

// A paste into a focused one-line edit (the text replaces the selection as Ctrl+V does), the
// frame after it, a click into the middle of the box, forty steps of the caret to the right
// and the frame after them. Every step measures the pasted text: the time grows with its
// length, and a megabyte still answers within a frame or a few.
// A focused one-line edit filling a shown form of the size, which services holds.
TFrameEditText* FocusedEditOnForm(TRef<TFormServices>& services, std::int32_t width,
                                  std::int32_t height) {
  services = CreateFrameForm(1, false);
  services->IsMainForm = 0;
  services->SetState(fsDirect3DDrawer, false);
  services->SetClientSize(width, height);
  services->Show();
  auto* edit = new TFrameEditText(services->Root->NewChildFrame());
  edit->SetBoundsRect({4, 4, width - 4, height - 4});
  edit->SetFocus();
  return edit;
}

void BM_EditPasteClickCaretWalk(benchmark::State& state) {
  StartOnce();
  constexpr std::int32_t Width = 400, Height = 40;
  std::u16string text;
  const std::u16string words = u"Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += words;
  text.resize(static_cast<std::size_t>(state.range(0)));
  double seconds = 0, paste = 0, click = 0, walk = 0;
  for (auto _ : state) {
    TRef<TFormServices> services;
    TFrameEditText* edit = FocusedEditOnForm(services, Width, Height);
    const auto start = Clock::now();
    edit->ReplaceSelection(text);
    FirstPaint(services.Get());
    const auto pasted = Clock::now();
    auto mouse = MakeRef<TMouseEx>();
    mouse->Kind = mkDown;
    mouse->Button = mbLeft;
    mouse->Pos = {Width / 2, 10};
    edit->MouseEvent(mouse.Get());
    mouse->Kind = mkUp;
    edit->MouseEvent(mouse.Get());
    FirstPaint(services.Get());
    const auto clicked = Clock::now();
    auto key = MakeRef<TKeyboardData>();
    for (int i = 0; i < 40; ++i) {
      key->Key = 39;  // Right
      key->State = ksDown;
      key->Shift = 0;
      key->Handled = 0;
      edit->KeyDown(key.Get());
    }
    FirstPaint(services.Get());
    const auto walked = Clock::now();
    benchmark::DoNotOptimize(edit->Caret);
    seconds += Seconds(start, walked);
    paste += Seconds(start, pasted);
    click += Seconds(pasted, clicked);
    walk += Seconds(clicked, walked);
    services->SetState(fsVisible, false);
  }
  ReportFrames(state, seconds);
  for (auto [name, value] : {std::pair{"paste_ms", paste}, {"click_ms", click}, {"walk_ms", walk}})
    state.counters[name] = benchmark::Counter(value * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditPasteClickCaretWalk)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A paste of a long line into a focused one-line edit, the frame after it, then ten characters
// typed in its middle, each followed by its frame: the line is Latin only (argument 0), or holds
// one Japanese character (1) or one emoji (2) in its middle, which no face of the edit's font
// draws, so that the font fallback takes part in every measurement. A key costs about what it
// costs in the Latin line, whatever the line holds.
void BM_EditPasteTypeInLongLine(benchmark::State& state) {
  StartOnce();
  constexpr std::int32_t Width = 400, Height = 40;
  constexpr int Keys = 10;
  std::u16string text;
  const std::u16string words = u"Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += words;
  text.resize(static_cast<std::size_t>(state.range(0)));
  const std::u16string others[] = {u"", u"\u65E5", u"\U0001F600"};
  text.insert(text.size() / 2, others[state.range(1)]);
  double seconds = 0, paste = 0, typing = 0;
  for (auto _ : state) {
    TRef<TFormServices> services;
    TFrameEditText* edit = FocusedEditOnForm(services, Width, Height);
    const auto start = Clock::now();
    edit->ReplaceSelection(text);
    FirstPaint(services.Get());
    const auto pasted = Clock::now();
    edit->Select(static_cast<std::int32_t>(text.size() / 2) - 100, 0);
    auto key = MakeRef<TKeyboardData>();
    for (int i = 0; i < Keys; ++i) {
      key->Key = u'a' + i;
      key->State = ksChar;
      key->Shift = 0;
      key->Handled = 0;
      edit->KeyDown(key.Get());
      FirstPaint(services.Get());
    }
    const auto typed = Clock::now();
    benchmark::DoNotOptimize(edit->Caret);
    seconds += Seconds(start, typed);
    paste += Seconds(start, pasted);
    typing += Seconds(pasted, typed);
    services->SetState(fsVisible, false);
  }
  ReportFrames(state, seconds);
  state.counters["paste_ms"] = benchmark::Counter(paste * 1000, benchmark::Counter::kAvgIterations);
  state.counters["key_ms"] =
      benchmark::Counter(typing * 1000 / Keys, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditPasteTypeInLongLine)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
