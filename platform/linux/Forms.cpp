#include "platform/Forms.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/CodePage.h"
#include "platform/ProcessInfo.h"
#include "platform/posix/FileDescriptor.h"

namespace orvane {

namespace {

// The thread message by which a line reader tells its modal loop that a line
// (or the end of input) has come.
constexpr UINT kTerminalInputMessage = 0x8000 + 0x4F0;  // WM_APP + ...

// Writes text of the ANSI code page to the terminal (UTF-8, LF line ends).
void TerminalWrite(const std::string& ansi) {
    std::string text;
    try {
        text = AnsiToUtf8(ansi);
    } catch (const std::exception&) {
        // A code page that cannot be used must not silence the message that
        // says so: the bytes go out as they are.
        text = ansi;
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Reads one line of standard input on a thread of its own and then posts
// kTerminalInputMessage to the thread that asked. Bytes are read one at a
// time, so nothing after the line is taken away from the next reader.
class TLineReader {
public:
    explicit TLineReader(DWORD owner) : FOwner(owner) {
        // Without a standard input there is nothing to wait for (and a pipe
        // made now could take descriptor 0 and be read in its place).
        if (fcntl(0, F_GETFD) == -1) {
            FThread = std::thread([this] { Finish(true, {}); });
            return;
        }
        // Without the pipe the reader ends only with a line or with the input.
        OpenPipe(FCancelRead, FCancelWrite, O_CLOEXEC);
        FThread = std::thread([this] { Run(); });
    }
    ~TLineReader() {
        if (FCancelWrite) {
            char c = 'x';
            ssize_t n = write(FCancelWrite.Get(), &c, 1);
            (void)n;
        }
        FThread.join();
    }
    // After the message came: whether input ended, and the line.
    bool Finished() {
        std::lock_guard<std::mutex> lock(FLock);
        return FFinished;
    }
    bool EndOfInput() {
        std::lock_guard<std::mutex> lock(FLock);
        return FEndOfInput;
    }
    std::string Line() {
        std::lock_guard<std::mutex> lock(FLock);
        return FLine;
    }

private:
    void Run() {
        std::string line;
        bool eof = false;
        for (;;) {
            pollfd p[2] = {{0, POLLIN, 0}, {FCancelRead.Get(), POLLIN, 0}};
            int r = poll(p, FCancelRead ? 2 : 1, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                eof = true;
                break;
            }
            if (FCancelRead && (p[1].revents & POLLIN)) return;  // the dialog went without us
            if (p[0].revents & POLLNVAL) {  // standard input is closed
                eof = true;
                break;
            }
            char c;
            ssize_t n = read(0, &c, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                eof = true;  // a line without its end is not entered
                break;
            }
            if (c == '\n') break;
            line += c;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Finish(eof, line);
    }

    void Finish(bool eof, const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFinished = true;
            FEndOfInput = eof;
            try {
                FLine = Utf8ToAnsi(line);
            } catch (const std::exception&) {
                FLine = line;  // a code page that cannot be used: as typed (see TerminalWrite)
            }
        }
        PostThreadMessage(FOwner, kTerminalInputMessage, 0, 0);
    }

    DWORD FOwner;
    TFileDescriptor FCancelRead, FCancelWrite;
    std::thread FThread;
    std::mutex FLock;
    bool FFinished = false;
    bool FEndOfInput = false;
    std::string FLine;
};

// The modal loop of every dialog. Messages other than the reader's go to
// dispatch; WM_QUIT ends the loop (and is reported through quit).
void RunModalLoop(const std::function<bool()>& done, const std::function<void(const std::string*)>& onLine,
                  const std::function<void(const TMsg&)>& dispatch, const std::function<void()>& quit) {
    // The reader posts to this thread, which needs a queue for that.
    TMsg probe;
    PeekMessage(&probe, 0, WM_USER, WM_USER, PM_NOREMOVE);
    std::unique_ptr<TLineReader> reader;
    while (!done()) {
        if (!reader) reader = std::make_unique<TLineReader>(GetCurrentThreadId());
        TMsg msg;
        int r = GetMessage(&msg, 0, 0, 0);
        if (r == 0) {
            quit();
            return;
        }
        if (r < 0) continue;
        if (msg.hwnd == 0 && msg.message == kTerminalInputMessage) {
            if (!reader->Finished()) continue;  // left over from an earlier dialog
            bool eof = reader->EndOfInput();
            std::string line = reader->Line();
            reader.reset();
            onLine(eof ? nullptr : &line);
            continue;
        }
        dispatch(msg);
    }
}

// Dispatching outside an application: exceptions go to the installed
// handler, or on to the caller.
void DispatchOrHandle(const TMsg& msg) {
    try {
        DispatchMessage(&msg);
    } catch (...) {
        if (!ApplicationHandleException(nullptr)) throw;
    }
}

std::atomic<int> gHangupFd{-1};

void OnHangup(int) {
    int fd = gHangupFd.load();
    if (fd >= 0) {
        char c = 'H';
        ssize_t n = write(fd, &c, 1);
        (void)n;
    }
}

}  // namespace

int ShowTerminalDialog(const std::string& caption, const std::string& text, const std::vector<TDialogButton>& buttons,
                       int closeResult) {
    std::string shown = "\n== " + caption + " ==\n" + text + "\n";
    for (size_t i = 0; i < buttons.size(); ++i) shown += (i ? " [" : "[") + buttons[i].Caption + "]";
    TerminalWrite(shown + "\n");
    int result = 0;
    bool finished = false;
    auto onLine = [&](const std::string* line) {
        finished = true;
        if (!line) {
            result = closeResult;
            return;
        }
        result = buttons.empty() ? closeResult : buttons[0].Result;
        for (const TDialogButton& b : buttons)
            if (SameText(Trim(*line), b.Caption)) result = b.Result;
    };
    auto quit = [&] {
        finished = true;
        result = closeResult;
        if (Forms::Application) Forms::Application->Terminate();
    };
    if (Forms::Application)
        Forms::Application->ModalLoop([&] { return finished; }, onLine);
    else
        RunModalLoop([&] { return finished; }, onLine, DispatchOrHandle, quit);
    if (!finished) result = closeResult;  // the application's loop met WM_QUIT
    return result;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    (void)owner;
    std::vector<TDialogButton> buttons;
    int close = IDOK;
    switch (type & 0xF) {
    case MB_OKCANCEL:
        buttons = {{"OK", IDOK}, {"Cancel", IDCANCEL}};
        close = IDCANCEL;
        break;
    case MB_YESNO:
        buttons = {{"Yes", IDYES}, {"No", IDNO}};
        close = IDNO;
        break;
    default:
        buttons = {{"OK", IDOK}};
        break;
    }
    return ShowTerminalDialog(caption ? caption : "Error", text ? text : "", buttons, close);
}

TModalResult TForm::ShowModal() {
    FModalResult = mrNone;
    FVisible = true;
    if (OnShow) OnShow(this);

    std::vector<TControl*> controls = Controls();
    TEdit* edit = nullptr;
    TButton* enter = nullptr;
    std::vector<TLabel*> labels;
    for (TControl* c : controls) {
        if (auto* e = dynamic_cast<TEdit*>(c); e && !edit) edit = e;
        if (auto* b = dynamic_cast<TButton*>(c); b && (!enter || (b->Default && !enter->Default))) enter = b;
        if (auto* l = dynamic_cast<TLabel*>(c)) labels.push_back(l);
    }
    // Labels read from top to bottom, left to right.
    std::stable_sort(labels.begin(), labels.end(),
                     [](TLabel* a, TLabel* b) { return a->Top != b->Top ? a->Top < b->Top : a->Left < b->Left; });
    std::string shown = "\n== " + Caption + " ==\n";
    for (TLabel* l : labels) shown += l->Caption + "\n";
    if (enter) shown += "[" + enter->Caption + "]\n";
    if (edit) shown += "> ";
    TerminalWrite(shown);

    auto onLine = [&](const std::string* line) {
        if (!line) {  // the close box
            FModalResult = mrCancel;
            return;
        }
        // Typed input shows itself; piped input is shown as it was taken.
        if (!isatty(0)) TerminalWrite(*line + "\n");
        if (edit) edit->TypeText(*line);
        if (enter) enter->Click();
        if (FModalResult == mrNone && edit) TerminalWrite("> ");
    };
    if (Forms::Application)
        Forms::Application->ModalLoop([this] { return FModalResult != mrNone; }, onLine);
    else
        RunModalLoop([this] { return FModalResult != mrNone; }, onLine, DispatchOrHandle, [] {});
    if (FModalResult == mrNone) FModalResult = mrCancel;  // WM_QUIT
    FVisible = false;
    return FModalResult;
}

// --- The application ------------------------------------------------------------

struct TApplication::THangupWatch {
    TFileDescriptor ReadEnd, WriteEnd;
    struct sigaction Old {};
    std::thread Thread;
    HWND Window = 0;

    explicit THangupWatch(HWND window) : Window(window) {
        if (!OpenPipe(ReadEnd, WriteEnd, O_CLOEXEC)) return;
        gHangupFd = WriteEnd.Get();
        struct sigaction sa {};
        sa.sa_handler = OnHangup;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGHUP, &sa, &Old);
        Thread = std::thread([this] {
            char c;
            while (read(ReadEnd.Get(), &c, 1) == 1 && c == 'H') PostMessage(Window, WM_ENDSESSION, 1, 0);
        });
    }
    ~THangupWatch() {
        if (!ReadEnd) return;
        sigaction(SIGHUP, &Old, nullptr);
        gHangupFd = -1;
        char c = 'Q';
        ssize_t n = write(WriteEnd.Get(), &c, 1);
        (void)n;
        Thread.join();
    }
};

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
    // A program started with standard input, output or error closed would
    // otherwise hand those numbers to the next descriptors it opens (and read
    // its dialogs' answers from them): they are opened on /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) {
            TFileDescriptor opened(open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
            if (opened.Get() == fd)
                opened.Release();  // it took the free number itself and stays
            else if (opened)
                dup2(opened.Get(), fd);
        }
    FThread = GetCurrentThreadId();
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    std::string name = ModuleFileName();
    name = name.substr(name.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    Title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    Forms::Application = this;
    SetApplicationHandleException([this](TObject* sender) { HandleException(sender); });
    FHangup = std::make_unique<THangupWatch>(FHandle);
}

TApplication::~TApplication() {
    FHangup.reset();
    // Messages still queued for the window (a WM_QUIT of Terminate, say) go
    // with it, so that a later loop on this thread does not take them.
    if (GetCurrentThreadId() == FThread) {
        TMsg msg;
        while (PeekMessage(&msg, FHandle, 0, 0, PM_REMOVE)) {
        }
    }
    SetApplicationHandleException({});
    if (Forms::Application == this) Forms::Application = nullptr;
    DeallocateHWnd(FHandle);
}

void TApplication::ModalLoop(const std::function<bool()>& done,
                             const std::function<void(const std::string*)>& onLine) {
    RunModalLoop(done, onLine, [this](const TMsg& msg) { Dispatch(msg); }, [this] { FTerminated = true; });
}

}  // namespace orvane
