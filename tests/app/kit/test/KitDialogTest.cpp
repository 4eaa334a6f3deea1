// The kit on a small dialog of its own: steps by window name, native
// message boxes, file dialogs, the status recorder and the PNG grab.
#include <filesystem>
#include <memory>
#include <utility>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogScript.h"
#include "GuiApp.h"
#include "Snapshot.h"
#include "StatusRecorder.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

namespace {

// Name, a switch and a kind; OK refuses an empty name in its status line.
class NameDialog : public wxDialog {
 public:
  // The window name KIT_NAME_DLG is what DialogScript matches steps against. The title "Quenta
  // Manager" is what Met() records.
  NameDialog() {
    Create(nullptr, 0x4242, "Quenta Manager", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX,
           "KIT_NAME_DLG");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The controls' window names are what kit::Press, Type, Text, Tick and Choose look up.
    m_status = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(300, -1), 0, "ID_LBL_STATUS");
    m_name = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(300, -1), 0, wxDefaultValidator,
                            "ID_TXT_NAME");
    m_remember = new wxCheckBox(this, wxID_ANY, "Remember", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_CHK_REMEMBER");
    const wxString kinds[] = {"User", "SO"};
    m_kind = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, kinds, 0, wxDefaultValidator,
                          "ID_CHO_KIND");
    m_kind->SetSelection(0);
    auto* left = new wxButton(this, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BTN_LEFT");
    auto* right = new wxButton(this, wxID_ANY, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "ID_BTN_RIGHT");
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_status, m_name, m_remember, m_kind, left, right})
      sizer->Add(w, 0, wxALL, 5);
    SetSizerAndFit(sizer);
    // Cancel and the close box both end with wxID_NO, so a test cannot tell them apart by the
    // result of ShowModal.
    left->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_NO); });
    // An empty name keeps the dialog open and only writes the refusal into the status line.
    right->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      if (m_name->GetValue().empty()) {
        m_status->SetLabel("Please enter a name.");
        return;
      }
      EndModal(wxID_OK);
    });
    // Counts text-change events. A single kit::Type is expected to raise exactly one.
    m_name->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++m_textEvents; });
    m_remember->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { m_rememberEvent = e.IsChecked(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_NO); });
    // Counts init-dialog events, one per showing. Two ShowModal calls give 2.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent&) { ++m_inits; });
  }
  ~NameDialog() override {
    // A dialog destroyed while still modal ends its loop with wxID_IGNORE.
    if (IsModal()) EndModal(wxID_IGNORE);
  }

  // The fields are public so tests can read the controls and counters once ShowModal returns.
  wxStaticText* m_status;
  wxTextCtrl* m_name;
  wxCheckBox* m_remember;
  wxChoice* m_kind;
  int m_textEvents = 0;
  int m_inits = 0;
  bool m_rememberEvent = false;
};

TEST(KitDialog, StepFillsTheDialogByNameAndPressesItsButtons) {
  kit::DialogScript script;
  std::string refused;
  script.On("KIT_NAME_DLG", [&](wxDialog& d) {
    // The first press, with the name still empty, is refused. The step reads that refusal before
    // filling the form and pressing OK again.
    kit::Press(d, "ID_BTN_RIGHT");
    refused = kit::Text(d, "ID_LBL_STATUS").ToStdString();
    kit::Type(d, "ID_TXT_NAME", "Quenta");
    kit::Tick(d, "ID_CHK_REMEMBER");
    kit::Choose(d, "ID_CHO_KIND", 1);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  NameDialog dialog;
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(refused, "Please enter a name.");
  EXPECT_EQ(dialog.m_name->GetValue(), "Quenta");
  // One Type gives one text event, and the dialog initialised once.
  EXPECT_EQ(dialog.m_textEvents, 1);
  EXPECT_TRUE(dialog.m_remember->GetValue());
  EXPECT_TRUE(dialog.m_rememberEvent);
  EXPECT_EQ(dialog.m_kind->GetStringSelection(), "SO");
  EXPECT_EQ(dialog.m_inits, 1);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"KIT_NAME_DLG"}));
  EXPECT_EQ(script.Met()[0].title, "Quenta Manager");
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_TRUE(script.Showing().empty());
}

// Two steps under the same name are used in order. The first showing fills the name and ends with
// OK, the second is closed by its close box and ends with wxID_NO.
TEST(KitDialog, EachShowingTakesTheNextStep) {
  kit::DialogScript script;
  script.On("KIT_NAME_DLG", [](wxDialog& d) {
    kit::Type(d, "ID_TXT_NAME", "first");
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("KIT_NAME_DLG", kit::CloseBox);
  NameDialog dialog;
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(dialog.ShowModal(), wxID_NO);
  EXPECT_EQ(dialog.m_inits, 2);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"KIT_NAME_DLG", "KIT_NAME_DLG"}));
}

TEST(KitDialog, DialogLeftOpenWhileTheTestGoesOn) {
  kit::DialogScript script;
  // kit::Leave leaves the dialog showing. The callback 200 ms later runs inside the modal loop,
  // finds one dialog in Showing(), and completes it.
  script.On("KIT_NAME_DLG", kit::Leave);
  NameDialog dialog;
  size_t showing = 0;
  kit::After(200, [&] {
    showing = script.Showing().size();
    kit::Type(dialog, "ID_TXT_NAME", "later");
    kit::Press(dialog, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(showing, 1u);
  EXPECT_EQ(dialog.m_name->GetValue(), "later");
}

// A dialog with no step is listed under Unexpected and closed. It returns wxID_NO, the same code
// as this dialog's close and Cancel paths.
TEST(KitDialog, DialogWithoutAStepIsRecordedAndClosed) {
  kit::DialogScript script;
  NameDialog dialog;
  EXPECT_EQ(dialog.ShowModal(), wxID_NO);
  EXPECT_EQ(script.Unexpected(), (std::vector<std::string>{"KIT_NAME_DLG"}));
}

TEST(KitDialog, MissingControlFailsTheTestAndClosesTheDialog) {
  kit::DialogScript script;
  script.On("KIT_NAME_DLG", [](wxDialog& d) { kit::Type(d, "ID_TXT_NOTHING", "x"); });
  NameDialog dialog;
  int result = 0;
  // The nonfatal form lets the statement assign the local result. The dialog still closes with
  // wxID_NO after the failure.
  EXPECT_NONFATAL_FAILURE(result = dialog.ShowModal(), "no control named ID_TXT_NOTHING in KIT_NAME_DLG");
  EXPECT_EQ(result, wxID_NO);
}

TEST(KitDialog, NativeMessageBoxesAreAnsweredWithoutShowing) {
  kit::DialogScript script;
  // Answers are used in order: wxID_NO goes to the first box and wxID_YES to the second.
  // wxMessageBox reports its own codes, so wxID_NO comes back as wxNO.
  script.AnswerMessageBox(wxID_NO).AnswerMessageBox(wxID_YES);
  EXPECT_EQ(wxMessageBox("Quit?", "Quenta Manager", wxYES_NO | wxICON_QUESTION), wxNO);
  wxMessageDialog box(nullptr, "Replace the file?", "Quenta Manager", wxYES_NO);
  box.SetExtendedMessage("It exists.");
  EXPECT_EQ(box.ShowModal(), wxID_YES);
  // A third box finds no answer left. It returns wxCANCEL and is recorded as unexpected with the
  // "wxMessageBox: " prefix.
  EXPECT_EQ(wxMessageBox("Unexpected", "Quenta Manager", wxOK), wxCANCEL);
  EXPECT_EQ(script.MessageBoxTexts(),
            (std::vector<std::string>{"Quit?", "Replace the file?\nIt exists.", "Unexpected"}));
  EXPECT_EQ(script.Unexpected(), (std::vector<std::string>{"wxMessageBox: Unexpected"}));
  EXPECT_EQ(script.Met()[0].title, "Quenta Manager");
}

TEST(KitDialog, FileDialogShownThenGivenItsPathOncePerShowing) {
  const std::string folder = kit::RunFolder() + "/files";
  std::filesystem::create_directories(folder);
  kit::DialogScript script;
  // Each showing takes the next path, a path with a space in it included. The empty path makes the
  // third showing cancel.
  script.ChooseFile(folder + "/first.txt").ChooseFile(folder + "/second name.txt").ChooseFile("");
  wxFileDialog files(nullptr, "Save Slot and Token Information as", folder, "SlotTokenInfo.txt", "*.txt",
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  EXPECT_EQ(files.ShowModal(), wxID_OK);
  EXPECT_EQ(files.GetPath(), folder + "/first.txt");
  EXPECT_EQ(files.ShowModal(), wxID_OK);
  EXPECT_EQ(files.GetPath().ToStdString(), folder + "/second name.txt");
  EXPECT_EQ(files.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{"wxFileDialog", "wxFileDialog", "wxFileDialog"}));
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_TRUE(script.Showing().empty());
}

TEST(KitDialog, PngOfAShownDialog) {
  kit::DialogScript script;
  std::string path;
  wxSize size;
  script.On("KIT_NAME_DLG", [&](wxDialog& d) {
    kit::Type(d, "ID_TXT_NAME", "picture");
    // SavePng returns a file named after its argument in the artifacts folder. The picture is the
    // dialog's full size.
    path = kit::SavePng(d, "kit-name-dialog");
    size = d.GetSize();
    kit::Press(d, "ID_BTN_LEFT");
  });
  NameDialog dialog;
  EXPECT_EQ(dialog.ShowModal(), wxID_NO);
  ASSERT_EQ(path, kit::ArtifactsFolder() + "/kit-name-dialog.png");
  wxImage image;
  ASSERT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG));
  EXPECT_EQ(image.GetSize(), size);
}

TEST(KitDialog, EachPngShowsTheScreenOfItsMoment) {
  // Two windows in turn at one place: each picture holds its own colour.
  const std::pair<wxColour, const char*> shots[] = {{wxColour(200, 0, 0), "kit-red"}, {wxColour(0, 0, 200), "kit-blue"}};
  for (const auto& shot : shots) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, shot.second, wxPoint(40, 40), wxSize(200, 120));
    frame->SetBackgroundColour(shot.first);
    frame->Show();
    // The pump before the grab lets the frame paint. The pump after Destroy clears it, so the next
    // picture cannot show the previous colour.
    kit::Pump(200);
    const std::string path = kit::SavePng(*frame, shot.second);
    frame->Destroy();
    kit::Pump(50);
    wxImage image;
    ASSERT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG)) << path;
    // Only the centre pixel is compared, away from the frame's borders.
    const int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
    EXPECT_EQ(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)), shot.first) << shot.second;
  }
}

TEST(KitStatus, RecordsTheMainWindowsMessagesInOrder) {
  TolmarSettings settings(true);
  auto* frame = new TolmarFrame(nullptr, nullptr, &settings);
  {
    kit::StatusRecorder status;
    frame->SetStatus("Updating slot list . . .");
    // mark is the count before the second message. Since(mark) returns only what came after it.
    const size_t mark = status.Size();
    frame->SetStatus("Slot list has been updated.");
    EXPECT_EQ(status.Texts(),
              (std::vector<std::string>{"Updating slot list . . .", "Slot list has been updated."}));
    EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Slot list has been updated."}));
    EXPECT_EQ(status.Last(), "Slot list has been updated.");
    // Status text goes to field 1 of the status bar, and field 0 stays empty.
    EXPECT_EQ(frame->MainStatusBar()->GetStatusText(1), "Slot list has been updated.");
    EXPECT_EQ(frame->MainStatusBar()->GetStatusText(0), "");
    kit::After(100, [frame] { frame->SetStatus("later"); });
    // With mark, WaitFor ignores earlier texts and waits up to 5000 ms for "later". "never" gives
    // false once its 100 ms run out.
    EXPECT_TRUE(status.WaitFor("later", 5000, mark));
    EXPECT_FALSE(status.WaitFor("never", 100));
  }
  frame->SetStatus("not recorded");  // the recorder is gone
  frame->Show();
  kit::Pump(100);
  EXPECT_FALSE(kit::SavePng(*frame, "kit-frame").empty());
  frame->Destroy();
  kit::Pump(20);
}

}  // namespace
