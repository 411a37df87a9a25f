// End-to-end cases: each runs the built gantrel in a fresh folder and compares its standard
// output, its exit status and every file in the folder afterwards, byte for byte.
//
// GANTREL_COMMAND names the command to run (for example "wine gantrel.exe"); GANTREL_NEWLINE set
// to "crlf" expects Windows line ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/meshes.h"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::distinct_side_lines;
using test::distinct_sides;
using test::mesh_file;
using test::read_file;
using test::take;
using test::tri;
using test::wire_file;
using test::write_file;

constexpr std::uint32_t hash_mesh = 0xFD1B664Au;  // the name "mesh"
// Printed alone whenever the tool is not given exactly three arguments, as the no, two and four
// argument cases expect.
const std::string usage = "gantrel input_quorvdata_file input_quorvdata_name output_quorvwire_file";
// The reported triangle count, reported_index_count / 3, follows this text. It is printed before
// the triangles are read, so a cut triangle still shows it.
const std::string triangles_is = "total number of triangles in mesh = ";
const std::string lines_is = "total number of lines in mesh = ";
// The last line of a run only when the wire file was written; the failure cases replace it through
// `printed`.
const std::string success = "Successfully wrote quorvwire";

// One end-to-end run. The test folder starts with the files and folders listed here, the tool gets
// these arguments, and stdout must be these lines, each followed by the platform's newline.
struct cli_case {
    std::string name;
    // Keyed by path relative to the work folder. Each of these files must still hold these bytes
    // afterwards unless `written` names it.
    std::map<std::string, bytes> files_before;
    std::vector<std::string> arguments;
    std::vector<std::string> expected_output;
    // The files the run writes; every other file stays as it was, and no other is left behind.
    std::map<std::string, bytes> written;
    // Empty folders made before the run, so that a path names a folder or "d/w" has a parent to
    // land in.
    std::vector<std::string> folders_before = {};
};

// The lines of a run that read `triangles` and kept `lines`, then wrote or failed as `last` says.
std::vector<std::string> printed(std::uint32_t triangles, std::uint32_t lines,
                                 const std::string& last = success) {
    // The triangle count, the line count, then `last`; this is the whole output of any run that
    // got as far as writing.
    return {triangles_is + std::to_string(triangles), lines_is + std::to_string(lines), last};
}

std::vector<cli_case> cases() {
    const bytes& abc_mesh = test::abc_mesh;
    const bytes& abc_wire = test::abc_wire;
    const bytes& old_wire = test::old_content;
    // The case expects 32769 lines from 10923 triangles (32769 / 3), three distinct lines each:
    // two past what a header can count.
    const bytes many_lines_mesh = mesh_file(32769, 0, 32769, distinct_sides(10923));
    // Two more lines than the largest wire: the line 32765-32765 and the side 32765-0.
    std::vector<tri> one_past = distinct_sides(10922);
    // Its third side, 0-32765, is 32765-0 reversed and adds no line. That gives 32766 + 2 = 32768,
    // one past the header's limit.
    one_past.push_back({32765, 32765, 0});
    const bytes one_past_mesh = mesh_file(32769, 0, 32769, one_past);
    const std::vector<tri> most_triangles = test::largest_wire_triangles();
    auto most_lines = distinct_side_lines(10922);
    most_lines.push_back({0, 0});
    bytes noisy_header = abc_mesh;
    // Bytes inside every ignored header field are overwritten, while 10-11, 14-15 and 24-25, the
    // three fields read, stay as they were.
    for (const int at : {0, 5, 8, 9, 12, 13, 16, 19, 20, 21, 22, 23, 26, 27}) {
        noisy_header[static_cast<std::size_t>(at)] = 0xC3;
    }
    bytes longer_mesh = abc_mesh;
    // A seventh triangle, 9-9-9, past the two the walked count announces; it must change neither
    // the counts nor the wire file.
    longer_mesh.insert(longer_mesh.end(), {9, 0, 9, 0, 9, 0});
    const fs::path examples = GANTREL_EXAMPLES_DIR;
    const bytes icosahedron = read_file(examples / "icosahedron.quorvdata");
    // A folder holding abc_mesh under the plain name "m", for cases that vary only the arguments
    // or the output path.
    const std::map<std::string, bytes> m = {{"m", abc_mesh}};
    // Follows "Could not write file <path>: <count>" when a mesh has more lines than a header can
    // count.
    const std::string too_many = " lines exceed the 32767 a quorvwire header can count";

    // Worked counts in the table: reported 7 prints 7 / 3 = 2 triangles, and walked 8 reads 8 / 3
    // = 2 triangles, leaving the third in the file unread. Carried word 258, 0x0102, is stored as
    // bytes 02 01 at both offset 10 and 14. take(abc_mesh, 39) stops one byte short of 28 + 2 x 6
    // = 40. Because these cases write nothing, "m" stays intact even when it is also the output
    // path.
    return {
        {"whole conversion",
         {{"m.quorvdata", abc_mesh}},
         {"m.quorvdata", "abc", "m.quorvwire"},
         printed(2, 5),
         {{"m.quorvwire", abc_wire}}},
        {"the shipped example",
         {{"i.quorvdata", icosahedron}},
         {"i.quorvdata", "icosahedron", "i.quorvwire"},
         printed(20, 30),
         {{"i.quorvwire", read_file(examples / "icosahedron.quorvwire")}}},
        // Outside every ANSI code page, so on Windows only the UTF-16 command line opens it.
        {"paths outside the ANSI code page",
         {{"\u0416 \u4E2D.quorvdata", abc_mesh}},
         {"\u0416 \u4E2D.quorvdata", "abc", "\u0416 \u4E2D.quorvwire"},
         printed(2, 5),
         {{"\u0416 \u4E2D.quorvwire", abc_wire}}},
        {"mesh name folds case", m, {"m", "ABC", "w"}, printed(2, 5), {{"w", abc_wire}}},
        {"no arguments", m, {}, {usage}, {}},
        {"two arguments", m, {"m", "abc"}, {usage}, {}},
        {"four arguments", m, {"m", "abc", "w", "x"}, {usage}, {}},
        {"missing input",
         {},
         {"missing.quorvdata", "abc", "w"},
         {"Could not open file missing.quorvdata"},
         {}},
        // Control characters in a printed path become '?', so no file name adds a line.
        {"a path cannot forge the success line",
         {},
         {"missing\nSuccessfully wrote quorvwire", "abc", "w"},
         {"Could not open file missing?Successfully wrote quorvwire"},
         {}},
        {"control characters in a printed path",
         m,
         {"m", "abc", "no\r\t\x1b\x7f\x01\x1f /w"},
         printed(2, 5, "Could not open file no?????? /w"),
         {}},
        {"input is a folder", {}, {"d", "abc", "w"}, {"Could not open file d"}, {}, {"d"}},
        {"path printed as passed",
         {},
         {"./d/../nothing here", "abc", "w"},
         {"Could not open file ./d/../nothing here"},
         {},
         {"d"}},
        {"reported count 0",
         {{"m", mesh_file(0, 0, 3, {{0, 1, 2}})}},
         {"m", "", "w"},
         printed(0, 3),
         {{"w", wire_file(0, 0, {{0, 1}, {1, 2}, {2, 0}})}}},
        {"reported count 7 reports 2",
         {{"m", mesh_file(7, 0, 0, {})}},
         {"m", "", "w"},
         printed(2, 0),
         {{"w", wire_file(0, 0, {})}}},
        {"walked count 8 reads two triangles",
         {{"m", mesh_file(8, 0, 8, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}})}},
         {"m", "", "w"},
         printed(2, 6),
         {{"w", wire_file(0, 0, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}})}}},
        {"reported 9 walked 3",
         {{"m", mesh_file(9, 0, 3, {{5, 6, 7}, {8, 9, 10}})}},
         {"m", "", "w"},
         printed(3, 3),
         {{"w", wire_file(0, 0, {{5, 6}, {6, 7}, {7, 5}})}}},
        {"header fields outside the three are ignored",
         {{"m", noisy_header}},
         {"m", "abc", "w"},
         printed(2, 5),
         {{"w", abc_wire}}},
        {"bytes after the last triangle are ignored",
         {{"m", longer_mesh}},
         {"m", "abc", "w"},
         printed(2, 5),
         {{"w", abc_wire}}},
        {"carried word 258",
         {{"m", mesh_file(0, 258, 0, {})}},
         {"m", "", "w"},
         printed(0, 0),
         {{"w", test::hex("10000000 00000000 0000 0201 0000 0201")}}},
        {"same path in and out", m, {"m", "abc", "m"}, printed(2, 5), {{"m", abc_wire}}},
        {"longer old output is replaced",
         {{"m", abc_mesh}, {"w", old_wire}},
         {"m", "abc", "w"},
         printed(2, 5),
         {{"w", abc_wire}}},
        {"output folder missing",
         m,
         {"m", "abc", "no/w"},
         printed(2, 5, "Could not open file no/w"),
         {}},
        {"empty paths", m, {"", "abc", "w"}, {"Could not open file "}, {}},
        {"empty output path", m, {"m", "abc", ""}, printed(2, 5, "Could not open file "), {}},
        {"output path ending in a separator",
         m,
         {"m", "abc", "w/"},
         printed(2, 5, "Could not open file w/"),
         {}},
        {"output is the root folder",
         m,
         {"m", "abc", "/"},
         printed(2, 5, "Could not open file /"),
         {}},
        {"output is a folder",
         m,
         {"m", "abc", "d"},
         printed(2, 5, "Could not open file d"),
         {},
         {"d"}},
        {"output in a subfolder",
         m,
         {"m", "mesh", "d/w"},
         printed(2, 5),
         {{"d/w", wire_file(hash_mesh, 4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}})}},
         {"d"}},
        // Damaged input is refused and the output path is left as it was.
        {"empty input",
         {{"m", {}}, {"w", old_wire}},
         {"m", "abc", "w"},
         {"Could not read file m"},
         {}},
        {"input ends inside the header",
         {{"m", take(abc_mesh, 27)}},
         {"m", "abc", "w"},
         {"Could not read file m"},
         {}},
        {"input ends after the header",
         {{"m", take(abc_mesh, 28)}, {"w", old_wire}},
         {"m", "abc", "w"},
         {triangles_is + "2", "Could not read file m"},
         {}},
        {"input ends inside the last triangle",
         {{"m", take(abc_mesh, 39)}},
         {"m", "abc", "m"},
         {triangles_is + "2", "Could not read file m"},
         {}},
        // A header counts at most 32767 lines.
        {"32767 lines are written",
         {{"m", mesh_file(0, 7, 32769, most_triangles)}},
         {"m", "mesh", "w"},
         printed(0, 32767),
         {{"w", wire_file(hash_mesh, 7, most_lines)}}},
        {"32768 lines are refused",
         {{"m", one_past_mesh}, {"w", old_wire}},
         {"m", "mesh", "w"},
         printed(10923, 32768, "Could not write file w: 32768" + too_many),
         {}},
        {"32769 lines are refused",
         {{"m", many_lines_mesh}, {"w", old_wire}},
         {"m", "mesh", "w"},
         printed(10923, 32769, "Could not write file w: 32769" + too_many),
         {}},
        {"the most triangles a file can describe",
         {{"m", mesh_file(65535, 0, 65535, distinct_sides(21845))}},
         {"m", "mesh", "w"},
         printed(21845, 65535, "Could not write file w: 65535" + too_many),
         {}},
    };
}

std::string quoted(const std::string& argument) {
    std::string out = "'";
    for (const char ch : argument) {
        // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into
        // 'it'\''s'. Any argument then reaches the tool as one word for a POSIX shell, newlines
        // and control characters included.
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

// Keys are relative paths with '/' separators, so "d/w" matches the case tables on every platform.
// Only regular files are listed, so folders never count as files left behind.
std::map<std::string, bytes> files_in(const fs::path& folder) {
    std::map<std::string, bytes> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
        }
    }
    return out;
}

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const cli_case& c, std::ostream* out) {
    *out << c.name;
}

class Cli : public testing::TestWithParam<cli_case> {};

TEST_P(Cli, Case) {
    const cli_case& c = GetParam();
    // ASSERT ends the case at once, before any folder is made.
    const char* command = std::getenv("GANTREL_COMMAND");
    ASSERT_NE(command, nullptr) << "GANTREL_COMMAND names the gantrel to run";
    const char* newline_setting = std::getenv("GANTREL_NEWLINE");
    // Unset or any other value than "crlf" expects "\n".
    const std::string newline =
        newline_setting != nullptr && std::string(newline_setting) == "crlf" ? "\r\n" : "\n";

    // The name combines a random number with the case name's hash, so concurrent runs and separate
    // cases do not share a folder; any leftover with the same name is removed first.
    const fs::path root =
        fs::temp_directory_path() / ("gantrel-cli-" + std::to_string(std::random_device{}()) + "-" +
                                     std::to_string(std::hash<std::string>{}(c.name)));
    fs::remove_all(root);
    // stdout and stderr are written into root, one level above the work folder, so they never show
    // up among the files the run is judged by.
    const fs::path folder = root / "work";
    fs::create_directories(folder);
    for (const auto& name : c.folders_before)
        fs::create_directories(folder / name);
    for (const auto& [name, content] : c.files_before)
        write_file(folder / name, content);

    // The run starts inside the work folder, so relative paths resolve there. The command is left
    // unquoted so it can hold several words, such as "wine gantrel.exe".
    std::string line = "cd " + quoted(folder.string()) + " && " + command;
    for (const auto& argument : c.arguments)
        line += " " + quoted(argument);
    line += " > ../stdout 2> ../stderr";
    const int status = std::system(line.c_str());

    // Every case expects status 0, refusals and unreadable input included; only the printed lines
    // tell outcomes apart.
    EXPECT_EQ(status, 0) << line;
    std::string expected;
    for (const auto& text : c.expected_output)
        expected += text + newline;
    const bytes output = read_file(root / "stdout");
    EXPECT_EQ(std::string(output.begin(), output.end()), expected);
    // The tool reports everything on stdout, so any stderr text fails the case.
    EXPECT_TRUE(read_file(root / "stderr").empty());
    // Files from before, overridden by those written. A file in both, such as "same path in and
    // out", must hold the new bytes, while one only in files_before, such as old_wire in the
    // refused cases, must be unchanged.
    std::map<std::string, bytes> expected_files = c.files_before;
    for (const auto& [name, content] : c.written)
        expected_files[name] = content;
    const auto after = files_in(folder);
    for (const auto& [name, content] : expected_files) {
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name << " is missing";
        // Sizes are compared first so a mismatch reports the two lengths instead of only
        // "differs".
        EXPECT_EQ(found->second.size(), content.size()) << name;
        EXPECT_TRUE(found->second == content) << name << " differs";
    }
    // The other direction: any file the case does not expect, such as a partial or temporary
    // output, fails it.
    for (const auto& [name, content] : after) {
        EXPECT_EQ(expected_files.count(name), 1u) << "unexpected file " << name;
    }
    fs::remove_all(root);
}

// Test parameter names may hold only letters, digits and '_', so every other byte, each byte of a
// UTF-8 name included, becomes '_'.
std::string case_name(const testing::TestParamInfo<cli_case>& info) {
    std::string out;
    for (const char ch : info.param.name) {
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return out;
}

// Each entry of the table becomes one test, named by case_name and printed by PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, Cli, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace gantrel
