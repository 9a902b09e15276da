// Independent probe of typed text reaching a form's text input client: once the client has
// taken a key, the characters that follow go to it as text (control characters dropped) instead
// of to the form's key event, until the next key event that is not a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/WinInput.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/TextLineClient.h"
#include "ui/forms/qxTextInputClient.h"
#include "ui/forms/winForms.h"

using namespace kyv;

namespace {

// The edit control's own callback: it takes every key offered.
struct TTaker {
  void Call(TTextInputClient* client, std::int32_t kind, std::intptr_t) {
    if (kind == ticKeyOffered) client->KeyTaken = true;
  }
};

// The edit control as a subscriber of the form's key event: it offers key-downs to its client,
// and handles (clears) the key-downs of the key to swallow.
class TEditKeys : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag != feKey) return;
    auto* k = reinterpret_cast<TKeybordData*>(param);
    Seen.push_back({k->Kind, k->Key});
    if (k->Kind == 1 && Swallow != 0 && k->Key == Swallow)
      k->Key = 0;
    else if (k->Kind == 1 && Client != nullptr)
      TTextInputClient::HandleKey(Client, k->Key, k->Shift);
  }
  TTextInputClient* Client = nullptr;
  std::uint16_t Swallow = 0;
  std::vector<std::pair<int, int>> Seen;  // (kind, key)
};

class FormTypingProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override { Form = nullptr; }
  TRef<TQxForm> Form;
};

}  // namespace

TEST_F(FormTypingProbe, CharactersAfterATakenKeyGoToTheClient) {
  Form = TRef<TQxForm>::Adopt(new TQxForm);
  Form->SetVisible(true);
  App->ProcessMessages();
  auto* controller = static_cast<TWinFormController*>(Form->Controller());
  win::HWND h = controller->GetHandle();
  ASSERT_NE(h, nullptr);
  auto client = MakeRef<kyvtest::TTextLineClient>();
  TTaker taker;
  client->Callback = TInputClientCallback::Bind<&TTaker::Call>(&taker);
  auto edit = MakeRef<TEditKeys>();
  edit->Client = client.Get();
  Form->Events()->Subscribe(feKey, edit.Get());
  controller->SetInputClient(client.Get());

  win::InjectKey(h, 'A', true, 0x1E);
  win::InjectText(h, u"a\u00E9\x01");
  win::InjectKey(h, 'A', false, 0x1E);
  win::InjectText(h, u"z");
  App->ProcessMessages();

  EXPECT_EQ(client->Text, u"a\u00E9");
  EXPECT_EQ(edit->Seen, (std::vector<std::pair<int, int>>{{1, 'A'}, {0, 'A'}, {2, 'z'}}));
  controller->SetInputClient(nullptr);
  Form->Events()->Unsubscribe(feKey, edit.Get());
}

TEST_F(FormTypingProbe, AKeyDownHandledByTheFormSwallowsItsCharacter) {
  Form = TRef<TQxForm>::Adopt(new TQxForm);
  Form->SetVisible(true);
  App->ProcessMessages();
  win::HWND h = static_cast<TWinFormController*>(Form->Controller())->GetHandle();
  auto keys = MakeRef<TEditKeys>();
  keys->Swallow = 'Q';
  Form->Events()->Subscribe(feKey, keys.Get());
  win::InjectKey(h, 'Q', true, 0x10);
  win::InjectText(h, u"q");
  win::InjectKey(h, 'Q', false, 0x10);
  win::InjectKey(h, 'W', true, 0x11);
  win::InjectText(h, u"w");
  win::InjectKey(h, 'W', false, 0x11);
  App->ProcessMessages();
  EXPECT_EQ(keys->Seen,
            (std::vector<std::pair<int, int>>{{1, 'Q'}, {0, 'Q'}, {1, 'W'}, {2, 'w'}, {0, 'W'}}));
  Form->Events()->Unsubscribe(feKey, keys.Get());
}
