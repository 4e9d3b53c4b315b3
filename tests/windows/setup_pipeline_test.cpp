// The setup pipeline in-process under Wine: the tool table points at loopback servers serving
// a python.tar.gz made here (holding the stand-in Python) and two small wheels; the kit's
// build script is an instruction file for the stand-in. The game comes from a folder or a
// disc image made by the fixture writers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gamefiles/game_check.h"
#include "gamefiles/game_judge.h"
#include "download/download.h"
#include "setup/kit.h"
#include "setup/pipeline.h"
#include "tests/support/loopback_server.h"
#include "support/test_files.h"
#include "tools_release.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace fs = std::filesystem;

namespace {

// Each test runs the whole setup through run_setup_with on a throwaway release folder, then checks
// the result, the message, the reports and the files left behind. SetUp lays out the release, a
// kit script, a game folder and a zeroed job. A test then either serves the tools from loopback
// servers or writes a ready tools folder before it calls run(). During the run the job's sink
// leads to record_report, which stores each report in the recorder and then calls on_report.
// Through that hook a test swaps the script, deletes a file or raises the cancel flag at a known
// point of the run.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The build tree's programs are host paths; under Wine they are on drive Z:.
fs::path host_path(const char* path) {
  // Only a path with a leading slash changes: "/out/python.exe" becomes "Z:/out/python.exe", while
  // a path with a drive letter or a relative one stays as it is.
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return fs::path(p);
}

// One call of the sink, with its texts copied. An empty status or log means the call passed null
// or an empty text, so the two can't be told apart here.
struct Report {
  double from, to, seconds, span;
  std::string status, log;
};

// The sink's context. The job holds the address of cancel too, so a hook that sets it to 1 is seen
// by the setup while it is running.
struct Recorder {
  std::vector<Report> reports;
  std::function<void(const Report&)> on_report;
  volatile int32_t cancel = 0;
};

int record_report(void* context, double from, double to, double seconds, double span,
                  const char* status, const char* log_line) {
  auto* r = static_cast<Recorder*>(context);
  // The texts are copied because the pointers belong to the caller, and null is replaced first
  // since a std::string can't be made from it.
  r->reports.push_back({from, to, seconds, span, status ? status : "", log_line ? log_line : ""});
  // The hook runs after the report is stored, so it can already find it in reports. The reference
  // it gets holds only until the next report is added, which may move the vector's storage.
  if (r->on_report) r->on_report(r->reports.back());
  return 0;
}

const DownloadTimings kShortWaits = {{1, 1, 1}, 5000, 5000, 5000, 5000, 5000, 4096, 100000000, 1};
// These are the sizes the table states, not those of the served bodies. The 0 for Python is
// counted as 25000000 in the progress weights, as the ends in FreshRunFromAFolder show.
const uint64_t kContractSizes[3] = {0, 1273459, 80418705};

// googletest makes a new fixture for each test, so the recorder, its cancel flag and the servers
// start fresh every time. Within one test the job can be run again, but then it has to be zeroed
// and given its request and sink anew.
class PipelineTest : public testing::Test {
 protected:
  fs::path dir, root, game, image;
  std::string engine = program_shaped("stand-in engine");  // one script line writes it whole
  std::string engine_sha;
  std::vector<uint8_t> xbe;
  fixtures::ToolFiles files;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  std::string urls[3];
  // The entries point into urls and files.sha256 and own nothing. Both must stay unchanged during
  // a run, and a url that is assigned anew must be put into its entry again.
  ToolDownload table[3];
  SetupRequest request{};
  std::unique_ptr<SetupJob> job = std::make_unique<SetupJob>();
  Recorder recorder;

  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The folder carries the test's name, so tests don't share files.
    dir = fs::temp_directory_path() / (std::string("tolv-pipeline-") + info->name());
    // TearDown keeps the folder of a failed test, so an earlier run's leftovers may still be here
    // and would upset the checks for files that must not exist.
    fs::remove_all(dir);
    root = dir / "release";
    fs::create_directories(root / "kit");
    fs::current_path(dir);
    write_file_making_folders(root / "kit" / "kit.json", "{}\n");
    engine_sha = fixtures::sha256_text(engine);
    // The first script only records how it was called. A test that finds no install.txt afterwards
    // therefore knows that the install run never started.
    install_script("record install.txt\n");
    xbe = fixtures::build_xbe(fixtures::supported_xbe());
    game = dir / "game";
    // The default game is a folder with a supported default.xbe and a Media folder beside it;
    // tests that need another game replace the file or point the request elsewhere.
    write_file_making_folders(game / "default.xbe", std::string(xbe.begin(), xbe.end()));
    fs::create_directories(game / "Media");
    snprintf(request.root, sizeof request.root, "%s", root.string().c_str());
    snprintf(request.game_folder, sizeof request.game_folder, "%s", game.string().c_str());
    // This wipes the whole job, so the request, the download switch and the sink must be set after
    // it.
    memset(job.get(), 0, sizeof *job);
    job->request = &request;
    job->download_tools = 1;
    job->sink = ProgressSink{record_report, &recorder.cancel, &recorder};
    _putenv_s("TOLV_SETUP_TEST_GEN", "");  // (removes it: the CRT can't hold an empty value)
  }

  void TearDown() override {
    // The run leaves its log open in the job. It has to be closed before the folder is removed, as
    // Windows won't delete a file that is open this way; a test that closes it earlier sets the
    // pointer to null so that it isn't closed twice.
    if (job->log) fclose(job->log);
    // Windows won't remove a folder that is the process's current one, so step out of it first.
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    // After a failure the folder stays for a look at the logs. The error code overload keeps a
    // file that can't be deleted from throwing here.
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  void serve_tools(size_t filler = 0) {
    std::string python = read_file(host_path(TOLV_STAND_IN_PYTHON));
    ASSERT_GT(python.size(), 1000u);
    files = fixtures::make_tool_files(python, filler);
    const char* names[3] = {"python.tar.gz", kCapstoneWheel, kZiglangWheel};
    for (int i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<LoopbackServer>(std::vector<Reply>{Reply::kOk}, files.body[i]));
      ASSERT_TRUE(servers.back()->listening());
      urls[i] = servers.back()->url((std::string("/") + names[i]).c_str());
      // The url is read from urls[i] and not from the server's returned string, which would be
      // gone after the statement.
      table[i] = ToolDownload{names[i], urls[i].c_str(), files.sha256[i].c_str(), kContractSizes[i]};
    }
  }

  // The kit's script for the install run; the build run's replaces it when the game is read.
  void install_script(const std::string& text) { write_file_making_folders(root / "kit" / "build_engine.py", text); }
  // Both the install run and the build run start kit/build_engine.py. "Reading the game" is
  // reported between the two, so replacing the file then gives each run its own script. The hook
  // that was set before is kept and called afterwards; a hook assigned later would replace both,
  // so it has to call this one itself.
  void build_script_at_reading(const std::string& text) {
    auto previous = recorder.on_report;
    // The text and the earlier hook are captured by value because the lambda runs long after this
    // function has returned.
    recorder.on_report = [this, text, previous](const Report& r) {
      if (r.status == "Reading the game") install_script(text);
      if (previous) previous(r);
    };
  }
  // A build that succeeds: it records its arguments, prints two step lines, writes the engine and
  // ends with the done line. That line holds the engine's digest, its status, the digest of the
  // generated code and that code's status, in this order. In "step 5 50 Translating the code" the
  // 5 arrives as seconds and the 50 as span.
  std::string good_build() {
    return "record build.txt\nprint step 5 50 Translating the code\nprint step 0 0 Linking\n"
           "file engine/tolv_recomp.exe " + stand_in_escaped(engine) + "\nprint done " + engine_sha + " ok " +
           std::string(64, 'a') + " fresh\n";
  }

  int run() { return run_setup_with(job.get(), table, &kShortWaits); }

  // The order of the reports is kept and those with only a log line are left out, so front() is
  // the first status that was shown.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& r : recorder.reports) if (!r.status.empty()) out.push_back(r.status);
    return out;
  }
  // Returns the first report with exactly this status, or null. The pointer leads into reports, so
  // use it only after the run, when nothing more is added.
  const Report* find_status(const std::string& status) const {
    for (const auto& r : recorder.reports) if (r.status == status) return &r;
    return nullptr;
  }
  const Report* find_log(const std::string& line) const {
    for (const auto& r : recorder.reports) if (r.log == line) return &r;
    return nullptr;
  }
  // Gives the arguments that follow the root in the script's record, up to its "command line"
  // heading. With the lines --root, R, --xbe, P, command line, the result is --xbe and P.
  std::vector<std::string> recorded_args(const char* file) const {
    std::vector<std::string> lines = lines_of(read_file(root / file));
    std::vector<std::string> own;
    bool in_args = false;
    for (size_t i = 0; i < lines.size() && lines[i] != "command line"; ++i) {
      // Adding the line before the test below keeps the root's own value out: while R is looked
      // at, in_args is still false, and it turns true only for the next line.
      if (in_args) own.push_back(lines[i]);
      if (i > 0 && lines[i - 1] == "--root") in_args = true;
    }
    return own;
  }
};

TEST_F(PipelineTest, FreshRunFromAFolder) {
  serve_tools();
  write_file_making_folders(root / "tools" / "old.txt", "from an older release");
  recorder.on_report = [this](const Report& r) {
    // The old tools folder is gone before the first download starts.
    if (r.log == urls[0]) {
      EXPECT_FALSE(fs::exists(root / "tools" / "old.txt"));
    }
  };
  // This comes after on_report is set, so that the check above is chained and not lost.
  build_script_at_reading(good_build());
  ASSERT_EQ(run(), 0) << job->message;

  // Downloads fill 0 .. 0.0765 by weight; each ends at its span's end.
  const double total = 106692164.0;
  // Python counts as 25000000 and the wheels by their table sizes: 25000000 + 1273459 + 80418705 =
  // 106692164. The first download thus ends at about 0.01793, the second at about 0.01884 and the
  // third at 0.0765.
  const double ends[3] = {0.0765 * 25000000 / total, 0.0765 * 26273459 / total, 0.0765};
  const char* names[3] = {"python.tar.gz", kCapstoneWheel, kZiglangWheel};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(find_log(urls[i])) << urls[i];
    // The digest in the line is that of the body served, so a match shows that each tool came from
    // its own server.
    const Report* done = find_log(std::string("downloaded ") + names[i] + ", SHA-256 " + files.sha256[i]);
    ASSERT_TRUE(done) << names[i];
    EXPECT_NEAR(done->from, ends[i], 1e-12) << names[i];
  }
  const Report* unpack = find_status("Unpacking the tools");
  ASSERT_TRUE(unpack);
  // Unpacking starts where the last download ended and runs up to 0.09, the point from which
  // "Reading the game" goes on. The values are compared exactly, so a change to either number in
  // the pipeline has to be made here too.
  EXPECT_EQ(unpack->from, 0.0765);
  EXPECT_EQ(unpack->to, 0.09);
  EXPECT_EQ(unpack->seconds, 15);
  EXPECT_EQ(unpack->span, 15);
  ASSERT_TRUE(find_log("the tools are ready"));
  const Report* reading = find_status("Reading the game");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->from, 0.09);
  EXPECT_EQ(reading->to, -1);
  const Report* step = find_status("Translating the code");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->to, 1);
  EXPECT_EQ(step->seconds, 5);
  EXPECT_EQ(step->span, 50);
  EXPECT_EQ(recorder.reports.back().status, "The engine is built");
  EXPECT_EQ(recorder.reports.back().from, 1);
  // The share of the bar used by the tools. It equals the start of the reading step here, and is 0
  // in the test where nothing is downloaded.
  EXPECT_EQ(job->tools_progress_end, 0.09);

  // The run's own arguments, as the kit's script got them.
  fs::path downloads = root / "tools" / "downloads";
  // The wheels are passed by their full paths and --install-only comes last. The downloads folder
  // is gone at the end of the run, so these paths were good only while the install ran.
  EXPECT_EQ(recorded_args("install.txt"),
            (std::vector<std::string>{"--install-wheel", (downloads / kCapstoneWheel).string(),
                                      "--install-wheel", (downloads / kZiglangWheel).string(),
                                      "--install-only"}));
  // The build is given the copy in the build folder and not the file in the player's game folder.
  EXPECT_EQ(recorded_args("build.txt"),
            (std::vector<std::string>{"--xbe", (root / "build" / "default.xbe").string()}));

  // What the run leaves behind.
  EXPECT_EQ(read_file(root / "tools" / "TOOLS.txt"),
            "tools=python-3.13.0-20241016+capstone-5.0.9+ziglang-0.13.0\n");
  EXPECT_TRUE(fs::is_regular_file(root / "tools" / "python" / "python.exe"));
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_EQ(read_file(root / "build" / "default.xbe"), std::string(xbe.begin(), xbe.end()));
  EXPECT_EQ(read_file(root / "build" / "engine.sha256"), "engine_sha256=" + engine_sha + "\n");
  EXPECT_EQ(std::string(job->engine_status), "ok");
  EXPECT_EQ(std::string(job->generated_status), "fresh");
  // Comparing as paths and not as text lets forward and back slashes match on Windows.
  EXPECT_EQ(fs::path(job->log_path), root / "build" / "build.log");
  // Lines may still sit in the stream's buffer, so the log is closed before it is read.
  fclose(job->log);
  job->log = nullptr;
  std::vector<std::string> log = lines_of(read_file(root / "build" / "build.log"));
  // Looks for a whole line that is equal, so a text that is only part of a longer line doesn't
  // count.
  auto in_log = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(in_log(urls[0]));
  EXPECT_TRUE(in_log("the tools are ready"));
  EXPECT_TRUE(in_log("step 5 50 Translating the code"));
  EXPECT_TRUE(in_log("done " + engine_sha + " ok " + std::string(64, 'a') + " fresh"));
}

TEST_F(PipelineTest, FromADiscImageWithToolsPresent) {
  // The tools of an earlier setup: no download; the bar starts at 0 with "Reading the game".
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  // There is no install run here, so the build's script can be in place from the start.
  install_script(good_build());
  image = dir / "Neon Tide Runner.iso";
  // The image is written with the base of a whole disc, while the oversized-file test uses the
  // writer's default layout.
  fixtures::write_xdvdfs(image.string(),
                         fixtures::dir_node("", {fixtures::file_node("default.xbe", xbe),
                                                 fixtures::dir_node("Media", {})}),
                         {.base = fixtures::kWholeDiscBase});
  snprintf(request.game_folder, sizeof request.game_folder, "%s", image.string().c_str());
  job->download_tools = 0;
  ASSERT_EQ(run(), 0) << job->message;
  EXPECT_EQ(job->tools_progress_end, 0);
  // Being first shows that no download or unpacking status came before it.
  EXPECT_EQ(statuses().front(), "Reading the game");
  EXPECT_EQ(recorder.reports.front().from, 0);
  // The bytes must come out of the image unchanged, the same result as from a folder.
  EXPECT_EQ(read_file(root / "build" / "default.xbe"), std::string(xbe.begin(), xbe.end()));
  EXPECT_EQ(read_file(root / "build" / "engine.sha256"), "engine_sha256=" + engine_sha + "\n");
}

// The build log holds every try that failed, with the bytes it received, and each file in
// place, not only the last reason.
TEST_F(PipelineTest, EveryFailedDownloadTryIsInTheBuildLog) {
  serve_tools();
  ServerOptions cut;
  // The server sends 1000 bytes of the body and stops, which is where the 1000 in the expected
  // line comes from.
  cut.cut_after = 1000;
  // The first request gets the cut body and the second a 404. The last reply is then repeated, so
  // tries 2, 3 and 4 all see the 404.
  servers[1] = std::make_unique<LoopbackServer>(std::vector<Reply>{Reply::kCutBody, Reply::kNotFound}, files.body[1], cut);
  urls[1] = servers[1]->url("/capstone.whl");
  // Assigning to urls[1] may have moved its text, so the table needs the new pointer.
  table[1].url = urls[1].c_str();
  EXPECT_EQ(run(), -1);
  fclose(job->log);
  job->log = nullptr;
  const std::vector<std::string> log = lines_of(read_file(root / "build" / "build.log"));
  auto in_log = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  // The tools are fetched in table order, so Python is already complete when the first wheel
  // fails.
  EXPECT_TRUE(in_log("downloaded python.tar.gz, SHA-256 " + files.sha256[0]));
  EXPECT_TRUE(in_log("download try 1 of 4 failed (1000 bytes received): the download stopped after 1000 of " +
                     std::to_string(files.body[1].size()) + " bytes"));
  for (int i = 2; i <= 4; ++i)
    EXPECT_TRUE(in_log("download try " + std::to_string(i) + " of 4 failed (0 bytes received): 127.0.0.1 answered 404"))
        << i;
  EXPECT_TRUE(in_log("127.0.0.1 answered 404"));  // the final message, its hint on the lines after
}

TEST_F(PipelineTest, CancelledDownloadLeavesNoToolsFolder) {
  // Several chunks, but few enough that the server's send ends in the socket buffers (Wine's
  // WinHTTP keeps the connection open after the request is closed).
  serve_tools(400 << 10);
  recorder.on_report = [this](const Report& r) {
    // A match at position 0 makes this a test for the beginning only, since the text after the
    // comma isn't fixed.
    if (r.status.rfind("Downloading the tools: python.tar.gz,", 0) == 0) recorder.cancel = 1;
  };
  EXPECT_EQ(run(), -1);
  EXPECT_STREQ(job->message, "cancelled");
  // The folder itself must be gone, not only the partial file, so that the next setup doesn't find
  // half a set of tools.
  EXPECT_FALSE(fs::exists(root / "tools"));
  EXPECT_FALSE(fs::exists(root / "install.txt"));
}

TEST_F(PipelineTest, FailedInstallKeepsAToolsFolderThatIsNotReady) {
  serve_tools();
  // The SetUp script is replaced by one that fails without an error line, so the message has to be
  // the general one with the exit code.
  install_script("print installing\nexit 3\n");
  EXPECT_EQ(run(), -1);
  EXPECT_STREQ(job->message, "the tools' Python couldn't install the tools (exit 3)");
  EXPECT_TRUE(fs::exists(root / "tools" / "python" / "python.exe"));
  // The stamp is written only once the install has succeeded. Without it the unpacked Python that
  // stays behind doesn't pass for a finished set of tools.
  EXPECT_FALSE(fs::exists(root / "tools" / "TOOLS.txt"));
  EXPECT_EQ(find_status("Reading the game"), nullptr);
}

TEST_F(PipelineTest, TheScriptsErrorLineIsTheMessage) {
  serve_tools();
  // The text after "error: " becomes the whole message, and exit code 2 isn't mentioned.
  install_script("print error: no room for the wheels\nexit 2\n");
  EXPECT_EQ(run(), -1);
  EXPECT_STREQ(job->message, "no room for the wheels");
}

TEST_F(PipelineTest, AnotherBuildsDefaultXbe) {
  serve_tools();
  fixtures::XbeSpec other = fixtures::supported_xbe();
  // One section's size is enough to make this a different build, while the file is still made by
  // the same writer.
  other.sections[3].raw_size += 0x1000;
  std::vector<uint8_t> bytes = fixtures::build_xbe(other);
  write_file_making_folders(game / "default.xbe", std::string(bytes.begin(), bytes.end()));
  char verdict[1024] = "";
  // The expected wording is taken from the judge itself, so the test holds the pipeline to passing
  // it on unchanged without repeating the text.
  ASSERT_NE(check_folder_xbe(game.string().c_str(), verdict, sizeof verdict), 0);
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message), std::string("These files won't work with TOLV-PC. ") + verdict);
  // The game is judged before it is copied, so a refused file never reaches the build folder.
  EXPECT_FALSE(fs::exists(root / "build" / "default.xbe"));
}

// The choose-game callback hands on a folder whose disc images are none of them the game:
// each is named, and the default.xbe beside them (a hard-disk-ready folder's loader, here one
// that passes the build check) is never taken.
TEST_F(PipelineTest, AFolderWhoseImagesAreNoneTheGame) {
  serve_tools();
  fs::remove_all(game / "Media");
  // Both images hold the other build, while the default.xbe from SetUp stays in the folder and
  // would pass.
  fixtures::XbeSpec other = fixtures::supported_xbe();
  other.sections[3].raw_size += 0x1000;
  for (const char* name : {"a.iso", "b.iso"})
    fixtures::write_xdvdfs((game / name).string(),
                           fixtures::dir_node("", {fixtures::file_node("default.xbe", fixtures::build_xbe(other))}));
  char listed[1024] = "";
  ASSERT_EQ(check_folder_images(game.string().c_str(), listed, sizeof listed), 3);
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message), std::string("These files won't work with TOLV-PC. ") + listed);
  EXPECT_EQ(std::string(listed).rfind("None of the disc images in that folder is the supported game:\n", 0), 0u);
  // If the loader beside the images were used after all, its copy would be here.
  EXPECT_FALSE(fs::exists(root / "build" / "default.xbe"));
}

// A default.xbe that is there but held by another program is said as such, not as a folder
// without the game.
TEST_F(PipelineTest, DefaultXbeThatCantBeReadIsSaidAsSuch) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  install_script(good_build());
  job->download_tools = 0;
  // A path that hides the fixture's member of the same name, which holds the file's bytes.
  const fs::path xbe = game / "default.xbe";
  // With a share mode of 0 nobody else can open the file until this handle is closed, and Windows
  // answers the attempt with error 32, a sharing violation.
  HANDLE holder = CreateFileW(xbe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const int result = run();
  // The handle is closed before the checks, so it can't keep TearDown from removing the folder.
  CloseHandle(holder);
  EXPECT_EQ(result, -1);
  // The message holds both the C library's reason and the Windows code, as EACCES alone would also
  // fit a file with missing rights.
  EXPECT_EQ(std::string(job->message),
            "couldn't read " + xbe.string() + ": " + strerror(EACCES) + " (error 32)");
  EXPECT_FALSE(fs::exists(root / "build" / "default.xbe"));
}

TEST_F(PipelineTest, DiscImageWithAnOversizedDefaultXbe) {
  serve_tools();
  std::vector<uint8_t> big = xbe;
  // One byte more than 64 MiB: 67108864 + 1 = 67108865. The start is still the supported file,
  // with zeros added after it, so it is the size that makes the run fail.
  big.resize((64u << 20) + 1);
  image = dir / "big.iso";
  fixtures::write_xdvdfs(image.string(), fixtures::dir_node("", {fixtures::file_node("default.xbe", big)}),
                         {});
  snprintf(request.game_folder, sizeof request.game_folder, "%s", image.string().c_str());
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message), "couldn't read default.xbe in " + image.string() + ": ");
}

TEST_F(PipelineTest, CancelDuringTheBuildFailsEvenWhenTheScriptEndsWell) {
  serve_tools();
  // The sleep stands between the step line and the done line, so the flag is raised while the
  // child is still at work. The rest of the script is a full success, which must not count after a
  // cancel.
  build_script_at_reading("print step 1 10 Translating the code\nsleep 300\nprint done " + engine_sha +
                          " ok " + std::string(64, 'a') + " fresh\nexit 0\n");
  // The capture copies the hook from build_script_at_reading before the assignment replaces it. It
  // is called first, so the build script is still swapped in at the reading step.
  recorder.on_report = [this, previous = recorder.on_report](const Report& r) {
    previous(r);
    if (r.status == "Translating the code") recorder.cancel = 1;
  };
  EXPECT_EQ(run(), -1);
  EXPECT_STREQ(job->message, "cancelled");
  // The stamp marks a finished build, so a cancelled one may not leave it.
  EXPECT_FALSE(fs::exists(root / "build" / "engine.sha256"));
}

TEST_F(PipelineTest, NoDoneLineOrAFailedBuild) {
  // An exit code of 0 isn't enough without a done line, an error line takes the place of the
  // general message, and a done line without its fields counts as none.
  struct Case { std::string script; std::string message; } cases[] = {
      {"print step 1 2 Working\nexit 0\n", "the build stopped (exit 0)"},
      {"print error: the translator ran out of memory\nexit 2\n", "the translator ran out of memory"},
      {"print done\nexit 0\n", "the build stopped (exit 0)"},
  };
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  for (const auto& c : cases) {
    install_script(c.script);
    // The log must be closed before the job is zeroed, since that wipes the only pointer to it.
    // Zeroing also turns off the downloads, so each round uses the tools written above.
    if (job->log) fclose(job->log);
    memset(job.get(), 0, sizeof *job);
    job->request = &request;
    job->sink = ProgressSink{record_report, &recorder.cancel, &recorder};
    EXPECT_EQ(run(), -1) << c.script;
    EXPECT_EQ(std::string(job->message), c.message) << c.script;
  }
}

TEST_F(PipelineTest, BuildLogHeldOpenElsewhere) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  install_script(good_build());
  job->download_tools = 0;
  write_file_making_folders(root / "build" / "build.log", "an older log\n");
  // Sharing nothing, this handle keeps the setup from opening its log for writing.
  HANDLE held = CreateFileW((root / "build" / "build.log").wstring().c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The log is a help and not a condition: the build goes on without it, and job->log stays null.
  EXPECT_EQ(run(), 0) << job->message;
  CloseHandle(held);
  EXPECT_EQ(job->log, nullptr);
  EXPECT_EQ(fs::path(job->log_path), root / "build" / "build.log");
  // The older text must be untouched, neither emptied nor added to.
  EXPECT_EQ(read_file(root / "build" / "build.log"), "an older log\n");
}

TEST_F(PipelineTest, TestModeNeitherReadsNorJudgesTheGame) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  install_script(good_build());
  job->download_tools = 0;
  // A folder that doesn't exist would fail any attempt to read the game, so a result of 0 shows
  // that none was made.
  snprintf(request.game_folder, sizeof request.game_folder, "%s", (dir / "nothing here").string().c_str());
  _putenv_s("TOLV_SETUP_TEST_GEN", "7");
  int result = run();
  // The variable belongs to the whole process. It is cleared before the ASSERT, which may leave
  // the test at once.
  _putenv_s("TOLV_SETUP_TEST_GEN", "");
  ASSERT_EQ(result, 0) << job->message;
  // The build still expects a default.xbe at this path, so it gets a line of text in its place.
  EXPECT_EQ(read_file(root / "build" / "default.xbe"), "not a game: the setup's test\n");
  EXPECT_TRUE(find_log("TOLV_SETUP_TEST_GEN: made-up generated code, not the game's"));
  // The variable's value is passed on as the last argument, after the usual --xbe pair.
  EXPECT_EQ(recorded_args("build.txt"),
            (std::vector<std::string>{"--xbe", (root / "build" / "default.xbe").string(), "--test-gen", "7"}));
}

TEST_F(PipelineTest, ToolsFolderThatIsNotWhole) {
  // The stamp names another version and there is no Python. With downloads turned off the setup
  // can't replace the folder, so it has to stop.
  write_file_making_folders(root / "tools" / "TOOLS.txt", "tools=python-3.12\n");
  job->download_tools = 0;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message), "the tools folder isn't whole: " + (root / "tools").string());
}

TEST_F(PipelineTest, CancelWhileUnpackingStartsNoInstallRun) {
  serve_tools();
  recorder.on_report = [this](const Report& r) {
    // The downloads are over by now, so this reaches the cancel check between unpacking and the
    // install run.
    if (r.status == "Unpacking the tools") recorder.cancel = 1;
  };
  EXPECT_EQ(run(), -1);
  EXPECT_STREQ(job->message, "cancelled");
  // The script from SetUp would have written this file as soon as it ran.
  EXPECT_FALSE(fs::exists(root / "install.txt"));
  EXPECT_EQ(find_status("Reading the game"), nullptr);
}

TEST_F(PipelineTest, GameFolderThatIsTheReleasesBuildFolder) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  install_script(good_build());
  job->download_tools = 0;
  // The setup puts its own copy at build/default.xbe, so with this choice the source and the
  // target would be the same file.
  game = root / "build";
  write_file_making_folders(game / "default.xbe", std::string(xbe.begin(), xbe.end()));
  fs::create_directories(game / "Media");
  snprintf(request.game_folder, sizeof request.game_folder, "%s", game.string().c_str());
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message), game.string() + " is the release's own build folder: pick the "
                                                       "folder that holds your copy of the game");
  // The player's file must come through the refusal byte for byte.
  EXPECT_EQ(read_file(game / "default.xbe"), std::string(xbe.begin(), xbe.end()));
  EXPECT_FALSE(fs::exists(root / "build" / "engine.sha256"));
}

// The done line's digest is a claim; the stamp and the mismatch question go by the file.
TEST_F(PipelineTest, TheEngineOnDiskIsWhatCounts) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file_making_folders(root / "tools" / "python" / "python.exe", read_file(host_path(TOLV_STAND_IN_PYTHON)));
  // This one has a program's shape too, so it passes the header check and differs from the first
  // engine only in its digest.
  const std::string other = program_shaped("another engine");
  const std::string other_sha = fixtures::sha256_text(other);
  // Every case claims engine_sha, whatever was really written. Only the file on disk can tell the
  // cases apart.
  const std::string done = "\nprint done " + engine_sha + " ok " + std::string(64, 'a') + " fresh\n";
  const fs::path engine_file = root / "engine" / "tolv_recomp.exe";
  // An empty expected means that the kit has no expected.txt, and an empty message means that the
  // run must succeed. Digest and status are compared only for runs that succeed.
  struct Case {
    std::string script, expected, message, digest, status;
  } cases[] = {
      // Built and claimed alike: as before.
      {"file engine/tolv_recomp.exe " + stand_in_escaped(engine) + done, engine_sha, "", engine_sha, "ok"},
      // Another file than claimed, and not the release's: asked about, stamped as it is.
      {"file engine/tolv_recomp.exe " + stand_in_escaped(other) + done, engine_sha, "", other_sha, "mismatch"},
      // No release digest: the stamp holds the file's own.
      {"file engine/tolv_recomp.exe " + stand_in_escaped(other) + done, "", "", other_sha, "ok"},
      // An engine that could never start is a failed build, not a mismatch to ask about.
      {"file engine/tolv_recomp.exe" + done, engine_sha,
       "the build left an empty engine (" + engine_file.string() + " is 0 bytes), so it can't run",
       "", ""},
      {"file engine/tolv_recomp.exe MZ" + std::string(0x100, 'x') + done, engine_sha,
       "the build left an engine that is not a Windows program (" + engine_file.string() +
           " has no MZ/PE header), so it can't run",
       "", ""},
      {"file engine/tolv_recomp.exe this is no program, just text" + done, "",
       "the build left an engine that is not a Windows program (" + engine_file.string() +
           " has no MZ/PE header), so it can't run",
       "", ""},
      // Claimed, but not there.
      {done, engine_sha,
       "an antivirus most likely removed the engine (" + engine_file.string() +
           "); add the folder that holds TOLV-PC.exe to the antivirus's exclusions and start "
           "TOLV-PC again",
       "", ""},
  };
  for (const Case& c : cases) {
    // The build log lies in the build folder, so it is closed before that folder is removed.
    if (job->log) fclose(job->log);
    // An engine or a stamp from the case before would otherwise hide that this one left none.
    fs::remove_all(root / "engine");
    fs::remove_all(root / "build");
    // Removing a file that isn't there is no error, so this works after any case.
    if (c.expected.empty()) fs::remove(root / "kit" / "expected.txt");
    else write_file_making_folders(root / "kit" / "expected.txt", "engine_sha256=" + c.expected + "\n");
    install_script(c.script);
    memset(job.get(), 0, sizeof *job);
    job->request = &request;
    job->sink = ProgressSink{record_report, &recorder.cancel, &recorder};
    const int result = run();
    EXPECT_EQ(result, c.message.empty() ? 0 : -1) << c.script;
    if (result != 0) {
      EXPECT_EQ(std::string(job->message), c.message);
      EXPECT_FALSE(fs::exists(root / "build" / "engine.sha256"));
      continue;
    }
    // In the second case the claim is engine_sha but the file is the other engine, so other_sha
    // must appear here and in the stamp, with the status "mismatch".
    EXPECT_EQ(std::string(job->engine_sha256), c.digest) << c.script;
    EXPECT_EQ(std::string(job->engine_status), c.status) << c.script;
    EXPECT_EQ(read_file(root / "build" / "engine.sha256"), "engine_sha256=" + c.digest + "\n");
  }
}

TEST_F(PipelineTest, AToolsPythonGoneBeforeTheBuildRunIsExplained) {
  write_file_making_folders(root / "tools" / "TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  const fs::path python = root / "tools" / "python" / "python.exe";
  write_file_making_folders(python, read_file(host_path(TOLV_STAND_IN_PYTHON)));
  install_script(good_build());
  job->download_tools = 0;
  // Taken away after the tools were found whole, as a quarantine would.
  recorder.on_report = [&](const Report& r) {
    // The tools were already accepted when this status comes, and Python is started for the build
    // only afterwards. The file's absence is therefore first met when the child is started.
    if (r.status == "Reading the game") fs::remove(python);
  };
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(std::string(job->message),
            "an antivirus most likely removed the tools' Python (" + python.string() +
                "); add the folder that holds TOLV-PC.exe to the antivirus's exclusions and start "
                "TOLV-PC again");
}

}  // namespace
