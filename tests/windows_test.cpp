// Windows only, run under Windows or Wine from an empty folder with gantrel.exe's path as its
// argument: what the end-to-end table cannot show from Linux. Targets other programs hold open
// (for good, or for a moment as a virus scanner does), hidden and read-only targets, the NUL
// device, symbolic links, and command lines whose quoting the one parse must get right.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mesh/name_hash.h"
#include "support/bytes.h"
#include "support/meshes.h"

namespace {

using gantrel::test::bytes;

// Full path of gantrel.exe. It is set once in wmain before any test runs, and run_gantrel puts it
// in quotes as the first token of every command line.
std::wstring gantrel_exe;

// Runs gantrel with `arguments` appended to its command line exactly as given, and returns what
// it printed.
std::string run_gantrel(const std::wstring& arguments) {
    // bInheritHandle is TRUE, so both pipe ends are created inheritable, and the child can be
    // given the write end as its stdout and stderr.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inherit, 0) == 0) {
        return "";
    }
    // Only the write end is meant for the child, so the read end's inherit flag is cleared before
    // CreateProcessW hands inheritable handles over.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use the three handles set below. Stdout and stderr
    // share one pipe, so the returned string holds both, in the order the child wrote them.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // Quoting the executable keeps a path with spaces as one token. The arguments are appended
    // untouched, so each caller supplies its own quoting, which the command-line table depends on.
    std::wstring command_line = L"\"" + gantrel_exe + L"\" " + arguments;
    // CreateProcessW may write into lpCommandLine, hence &command_line[0] rather than c_str().
    // bInheritHandles is TRUE so the child receives the pipe's write end.
    const BOOL started = CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The parent's copy of the write end is closed at once. Once the child exits and its copy
    // closes, ReadFile then reports end of pipe; with a copy still open here, the loop below would
    // block forever.
    CloseHandle(write_end);
    std::string output;
    if (started != 0) {
        char buffer[256];
        DWORD got = 0;
        // Reads until the pipe ends. If the start failed, output stays empty, which no expected
        // string in the tests matches.
        while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
            output.append(buffer, got);
        }
        // The wait comes after draining the pipe. A child blocked on a full pipe would never exit.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read_end);
    return output;
}

// Lists the current folder's entries without "." and "..". It is used both to empty the folder and
// to count what a run left behind, such as temporaries.
std::vector<std::wstring> names_here() {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return out;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            out.push_back(name);
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return out;
}

// The attributes are reset first because DeleteFileW refuses read-only files. Directories are not
// removed by DeleteFileW, so tests that make folders remove them themselves.
void clear_folder() {
    for (const std::wstring& name : names_here()) {
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(name.c_str());
    }
}

const bytes& mesh = gantrel::test::abc_mesh;
using gantrel::test::old_content;
// gantrel prints these two count lines before any outcome line, so the success and failure
// expectations both begin with them.
const std::string reports =
    "total number of triangles in mesh = 2\r\ntotal number of lines in mesh = 5\r\n";
const std::string converted = reports + "Successfully wrote quorvwire\r\n";

// Builds the bytes a successful run should write when the mesh name hashed is exactly name_bytes.
// Comparing against it shows which name gantrel actually hashed.
bytes wire_for(const std::string& name_bytes) {
    return gantrel::test::wire_file(gantrel::name_hash(name_bytes), 4, gantrel::test::abc_lines);
}

// Passed by address to let_go_later. It lives in the loop body, so the thread is joined before
// that iteration ends.
struct holder {
    HANDLE file;
    DWORD milliseconds;
};

// Sleeps, then closes the held handle, acting like a program that keeps the target open only
// briefly.
DWORD WINAPI let_go_later(void* parameter) {
    const auto* held = static_cast<holder*>(parameter);
    Sleep(held->milliseconds);
    CloseHandle(held->file);
    return 0;
}

TEST(Windows, TargetsHeldByOtherPrograms) {
    struct row {
        const char* what;
        DWORD share;
        DWORD let_go_after_ms;  // 0: held to the end of the run
        std::string expected;
        bool replaced;
    };
    // Row one denies write sharing, so gantrel's open fails. Row two allows writing but not delete
    // sharing, so the open succeeds but the replacement fails. Row three releases that same hold
    // after 300 ms, and the run is expected to succeed.
    const row rows[] = {
        {"held without write sharing", FILE_SHARE_READ, 0, reports + "Could not open file w\r\n",
         false},
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
         reports + "Could not write file w\r\n", false},
        {"held without delete sharing for a moment", FILE_SHARE_READ | FILE_SHARE_WRITE, 300,
         converted, true},
    };
    for (const row& r : rows) {
        clear_folder();
        gantrel::test::write_file("m", mesh);
        gantrel::test::write_file("w", old_content);
        // The share flags left out of r.share are denied to every other opener while this handle
        // is open.
        holder held{CreateFileW(L"w", GENERIC_READ, r.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
                    r.let_go_after_ms};
        EXPECT_TRUE(held.file != INVALID_HANDLE_VALUE) << std::string(r.what) + ": hold the file";
        HANDLE thread = nullptr;
        // Only timed rows get a thread; held-to-the-end rows close the handle after the run, in
        // the else branch.
        if (r.let_go_after_ms != 0) {
            thread = CreateThread(nullptr, 0, let_go_later, &held, 0, nullptr);
        }
        const std::string output = run_gantrel(L"m abc w");
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            CloseHandle(held.file);
        }
        EXPECT_TRUE(output == r.expected) << std::string(r.what) + ": output was " + output;
        EXPECT_TRUE(gantrel::test::read_file("w") == (r.replaced ? wire_for("abc") : old_content))
            << std::string(r.what) + ": the file holds what it should";
        // Two names are expected, m and w; a third entry would be a temporary gantrel failed to
        // remove.
        EXPECT_TRUE(names_here().size() == 2) << std::string(r.what) + ": no temporary is left";
    }
}

TEST(Windows, AttributesAndDevices) {
    struct row {
        const char* what;
        std::function<void()> prepare;
        std::wstring output;
        std::string expected;
        std::function<void()> check;
    };
    const row rows[] = {
        {"a hidden target stays hidden",
         [] {
             gantrel::test::write_file("w", old_content);
             // SetFileAttributesW replaces all attributes, so w carries only the hidden flag
             // before the run.
             SetFileAttributesW(L"w", FILE_ATTRIBUTE_HIDDEN);
         },
         L"w", converted,
         [] {
             // After the run, the replaced file must still carry the hidden attribute.
             EXPECT_TRUE((GetFileAttributesW(L"w") & FILE_ATTRIBUTE_HIDDEN) != 0)
                 << "a hidden target stays hidden: hidden";
             EXPECT_TRUE(gantrel::test::read_file("w") == wire_for("abc"))
                 << "a hidden target stays hidden: replaced";
         }},
        {"a read-only target is refused and kept",
         [] {
             gantrel::test::write_file("w", old_content);
             // The read-only flag makes gantrel's open of w fail, and the old content must
             // survive.
             SetFileAttributesW(L"w", FILE_ATTRIBUTE_READONLY);
         },
         L"w", reports + "Could not open file w\r\n",
         [] {
             EXPECT_TRUE(gantrel::test::read_file("w") == old_content)
                 << "a read-only target is refused and kept: kept";
         }},
        {"NUL is a device", [] {}, L"NUL", converted, [] {}},
        {"nul is a device", [] {}, L"nul", converted, [] {}},
        {"NUL: is a device", [] {}, L"NUL:", converted, [] {}},
    };
    for (const row& r : rows) {
        clear_folder();
        gantrel::test::write_file("m", mesh);
        r.prepare();
        const std::string output = run_gantrel(L"m abc " + r.output);
        EXPECT_TRUE(output == r.expected) << std::string(r.what) + ": output was " + output;
        r.check();
        // Only rows writing to w leave a second name; the device rows leave just m.
        const std::size_t expected_names = r.output == L"w" ? 2 : 1;
        EXPECT_TRUE(names_here().size() == expected_names)
            << std::string(r.what) + ": no temporary";
    }
}

TEST(Windows, SymbolicLinks) {
    clear_folder();
    gantrel::test::write_file("m", mesh);
    CreateDirectoryW(L"elsewhere", nullptr);
    gantrel::test::write_file("elsewhere/target", old_content);
    // The return value is not checked. Whether a link really exists is judged from its attributes
    // below.
    CreateSymbolicLinkW(L"link", L"elsewhere\\target",
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD link_attributes = GetFileAttributesW(L"link");
    if (link_attributes == INVALID_FILE_ATTRIBUTES ||
        (link_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // Wine 8 reports success but creates nothing.
        DeleteFileW(L"elsewhere\\target");
        RemoveDirectoryW(L"elsewhere");
        GTEST_SKIP() << "symbolic links cannot be created here";
    }
    const std::string output = run_gantrel(L"m abc link");
    EXPECT_TRUE(output == converted) << "a link: output was " + output;
    // The reparse-point bit must survive, meaning gantrel wrote through the link rather than
    // replacing the link entry with a plain file.
    EXPECT_TRUE((GetFileAttributesW(L"link") & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        << "a link stays a link";
    EXPECT_TRUE(gantrel::test::read_file("elsewhere/target") == wire_for("abc"))
        << "a link: the file it names is replaced";
    // Removed by hand because clear_folder deletes only files, not the elsewhere directory.
    DeleteFileW(L"link");
    DeleteFileW(L"elsewhere\\target");
    RemoveDirectoryW(L"elsewhere");
}

// Each command line is split once, by the C runtime's rules: the name hashed, the file written
// and the path printed all come from that split.
TEST(Windows, OneParseOfTheCommandLine) {
    struct row {
        const char* what;
        std::wstring arguments;
        std::string name_bytes;    // as hashed: the ANSI code page's bytes
        std::wstring output_file;  // the file that must appear
    };
    // Rows are source literals. For example, L"m a\\\"b w" is the command line m a\"b w, where the
    // backslash escapes the quote, so the name is a"b. L"m \"a\\\\\" w" is "a\\", where two
    // backslashes before the closing quote become one, giving a\.
    const row rows[] = {
        {"plain", L"m abc w", "abc", L"w"},
        {"a quoted name with a space", L"m \"a b\" w", "a b", L"w"},
        {"a quoted output with a space", L"m abc \"out put\"", "abc", L"out put"},
        {"an escaped quote", L"m a\\\"b w", "a\"b", L"w"},
        {"backslashes not before a quote are kept", L"m a\\\\b w", "a\\\\b", L"w"},
        {"backslashes before a closing quote are halved", L"m \"a\\\\\" w", "a\\", L"w"},
        {"a doubled quote inside quotes", L"m \"a\"\"b x\" out", "a\"b x", L"out"},
        {"a name in the ANSI code page", L"m \u00e9t\u00e9 w", "\xe9t\xe9", L"w"},
        {"a name outside it", L"m \u0416 w", "?", L"w"},
    };
    for (const row& r : rows) {
        clear_folder();
        gantrel::test::write_file("m", mesh);
        const std::string output = run_gantrel(r.arguments);
        EXPECT_TRUE(output == converted) << std::string(r.what) + ": output was " + output;
        // Opened by its wide name, so a file called "out put" proves the quoted output stayed one
        // argument.
        const HANDLE file = CreateFileW(r.output_file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bytes content;
        if (file != INVALID_HANDLE_VALUE) {
            unsigned char buffer[256];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
                content.insert(content.end(), buffer, buffer + got);
            }
            CloseHandle(file);
        }
        EXPECT_TRUE(content == wire_for(r.name_bytes))
            << std::string(r.what) + ": the file written carries the name's hash";
        EXPECT_TRUE(names_here().size() == 2) << std::string(r.what) + ": one file written";
    }
}

// Paths past MAX_PATH (260 characters), absolute and with "..", given without the "\\?\"
// prefix, onto new files. (Wine cannot start a process in a current folder that long, so the
// end-to-end table cannot be run from inside one; and its replace-file call cannot replace a file
// that deep, which Windows's can.)
TEST(Windows, PathsPastMaxPath) {
    wchar_t here[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, here);
    // The deep path adds 1+120+1+120+1+40 = 283 characters to base, so it passes 260 even before
    // base and "\\m".
    const std::wstring base(here, length);
    const std::wstring deep = base + L"\\" + std::wstring(120, L'd') + L"\\" +
                              std::wstring(120, L'e') + L"\\" + std::wstring(40, L'f');
    // Created through the extended form, which never had the limit.
    std::wstring folder = L"\\\\?\\" + base;
    // Each level is created in turn, since CreateDirectoryW makes one level per call. A level that
    // already exists just fails quietly.
    for (const std::wstring& part :
         {std::wstring(120, L'd'), std::wstring(120, L'e'), std::wstring(40, L'f')}) {
        folder += L"\\" + part;
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    struct row {
        const char* what;
        std::wstring input;
        std::wstring output;
    };
    const row rows[] = {
        {"absolute", deep + L"\\m", deep + L"\\w"},
        {"with \"..\" and forward slashes", deep + L"\\..\\" + std::wstring(40, L'f') + L"/m",
         deep + L"/w"},
    };
    for (const row& r : rows) {
        // The setup and checks use extended forms of the same two files for every row. Only the
        // command line differs between rows.
        const std::wstring extended_input = L"\\\\?\\" + deep + L"\\m";
        const std::wstring extended_output = L"\\\\?\\" + deep + L"\\w";
        // Deleting w first makes each row write a new file and keeps the previous row's output
        // from passing this one.
        DeleteFileW(extended_output.c_str());
        const HANDLE file = CreateFileW(extended_input.c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, mesh.data(), static_cast<DWORD>(mesh.size()), &written, nullptr);
        CloseHandle(file);
        const std::string output = run_gantrel(L"\"" + r.input + L"\" abc \"" + r.output + L"\"");
        EXPECT_TRUE(output == converted) << std::string(r.what) + ": output was " + output;
        const HANDLE result = CreateFileW(extended_output.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bytes content(200);
        DWORD got = 0;
        // One read of up to 200 bytes. Resizing to got leaves content empty if the file could not
        // be opened, so the comparison then fails.
        ReadFile(result, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        content.resize(got);
        CloseHandle(result);
        EXPECT_TRUE(content == wire_for("abc")) << std::string(r.what) + ": the file is written";
    }
}

}  // namespace

// Run from an empty folder, with gantrel.exe's path as the argument after GoogleTest's own.
int wmain(int argc, wchar_t** argv) {
    // InitGoogleTest strips its own flags from argv, so argv[1] is then the first remaining
    // argument, gantrel's path.
    testing::InitGoogleTest(&argc, argv);
    wchar_t full[MAX_PATH * 4];
    // A relative path, or the default gantrel.exe, is resolved once against the starting folder.
    const DWORD length =
        GetFullPathNameW(argc > 1 ? argv[1] : L"gantrel.exe",
                         static_cast<DWORD>(sizeof full / sizeof full[0]), full, nullptr);
    gantrel_exe.assign(full, length);
    const int status = RUN_ALL_TESTS();
    // Removes the files the last test left.
    clear_folder();
    return status;
}
