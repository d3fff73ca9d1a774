// Measures ra2fix.exe against a floor that does the same visible work without the control skin,
// and against the platform's bare cost, in one run. Whichever program runs first in a round
// meets a cooler system and is slower, by about 5% here: so each round runs both twice, as
// ra2fix, floor, floor, ra2fix in one round and floor, ra2fix, ra2fix, floor in the next. Each
// pair of rounds puts each program once in each place, and a sample is the mean of a program's
// four runs in a pair. The platform program runs last in each round. A few rounds run unmeasured
// first, since the first rounds are slower still. A measure's figure is the median over pairs of
// rounds of the ratio ra2fix/floor, with a bootstrap 95% interval. Against one run each per round,
// in alternating order, this narrows the intervals by a third or more.
// It also measures the tool's peak private bytes for a repair of a sparse ra2.ini of 3 GiB against
// one of 5 KB: whatever a file's size, the memory stays what a settings file costs.
//   bench_runner.exe [rounds] [idle processes] [tool] [prefix]
// (defaults 60, 300, ra2fix.exe beside the runner, and no prefix): the floors are the programs
// beside the runner, and prefix goes before each RESULT's name (i686- for the release's figures).
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver.h"

namespace {

using namespace driver;

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Contender {
    const char* name;
    std::string exe;
    const char* windowClass;
};

struct Sample {
    double ms = 0;
    double peakWorkingSetKiB = 0;
    double peakPrivateKiB = 0;
};

void ReadMemory(const Program& program, Sample* sample) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(program.process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        sample->peakWorkingSetKiB = static_cast<double>(counters.PeakWorkingSetSize) / 1024.0;
        sample->peakPrivateKiB = static_cast<double>(counters.PeakPagefileUsage) / 1024.0;
    }
}

// From CreateProcess until the main window is visible and the program waits for input.
Sample StartUp(const Contender& contender) {
    Sample sample;
    double begin = NowMs();
    Program program = Start(contender.exe);
    HWND window = WaitForWindow(program, contender.windowClass, kDefaultWaitMs, 1);
    sample.ms = NowMs() - begin;
    if (!window) std::printf("warning: no window from %s\n", contender.exe.c_str());
    Settle(window);
    ReadMemory(program, &sample);
    Kill(program);
    return sample;
}

// With a stand-in game running: from the click on button 110 until the message box is shown.
Sample Repair(const Contender& contender, const std::string& gameExe) {
    Sample sample;
    Program game = Start(gameExe);
    Program program = Start(contender.exe);
    HWND window = WaitForWindow(program, contender.windowClass);
    Settle(window);
    double begin = NowMs();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, 110)));
    HWND box = WaitForWindow(program, "#32770", kDefaultWaitMs, 1);
    sample.ms = NowMs() - begin;
    if (!box) std::printf("warning: no message box from %s\n", contender.exe.c_str());
    Kill(program);
    Kill(game);
    return sample;
}

// With a stand-in game running, and ra2.ini held (sharing reading only) for holdMs after the click
// when holdMs is not 0: the longest the window took to answer a sent message, asked again 20 ms
// after each answer, from the click until the message box is shown.
double LongestSilenceMs(const Contender& contender, const std::string& gameExe, const std::string& settings,
                        DWORD holdMs) {
    WriteFileBytes(settings, "[Options]\r\nGameSpeed=6\r\n");
    DeleteFileA((settings + ".bak").c_str());
    UniqueHandle held;
    if (holdMs) {
        held = UniqueHandle(CreateFileA(settings.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    Program game = Start(gameExe);
    Program program = Start(contender.exe);
    HWND window = WaitForWindow(program, contender.windowClass);
    Settle(window);
    double begin = NowMs(), longest = 0;
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 110)));
    // Let go of on time by a thread of its own: a window that does not answer holds up the asking.
    std::thread release([&] {
        if (!held.valid()) return;
        Sleep(holdMs);
        held.reset();
    });
    while (!WaitForWindow(program, "#32770", 0) && NowMs() - begin < kDefaultWaitMs) {
        double asked = NowMs();
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kDefaultWaitMs, &ignored);
        longest = std::max(longest, NowMs() - asked);
        Sleep(20);
    }
    release.join();
    Kill(program);
    Kill(game);
    return longest;
}

// With a stand-in game running and a fresh ra2.ini of size bytes (sparse, but for its first line),
// no backup beside it: the tool's memory once its box is shown, at which the repair is over.
Sample RepairOfSettings(const Contender& contender, const std::string& gameExe, const std::string& settings,
                        ULONGLONG size) {
    Sample sample;
    DeleteFileA((settings + ".bak").c_str());
    {
        UniqueHandle file(CreateFileA(settings.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        const char head[] = "[Options]\r\nGameSpeed=6\r\n";
        DWORD written = 0;
        WriteFile(file.get(), head, sizeof head - 1, &written, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN);
        SetEndOfFile(file.get());
    }
    Program game = Start(gameExe);
    Program program = Start(contender.exe);
    HWND window = WaitForWindow(program, contender.windowClass);
    Settle(window);
    double begin = NowMs();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 110)));
    HWND box = WaitForWindow(program, "#32770", kDefaultWaitMs, 1);
    sample.ms = NowMs() - begin;
    if (!box) std::printf("warning: no message box from %s\n", contender.exe.c_str());
    ReadMemory(program, &sample);
    Kill(program);
    Kill(game);
    DeleteFileA(settings.c_str());
    return sample;
}

// The mean of one contender's two runs in a round.
Sample MeanOf(const Sample& a, const Sample& b) {
    return {(a.ms + b.ms) / 2, (a.peakWorkingSetKiB + b.peakWorkingSetKiB) / 2,
            (a.peakPrivateKiB + b.peakPrivateKiB) / 2};
}

// Runs measure for a, b, b, a and gives the means of a's runs and of b's.
template <class Measure, class Subject>
void RunTwiceEach(Measure measure, const Subject& a, const Subject& b, Sample* meanA, Sample* meanB) {
    Sample a1 = measure(a), b1 = measure(b);
    Sample b2 = measure(b), a2 = measure(a);
    *meanA = MeanOf(a1, a2);
    *meanB = MeanOf(b1, b2);
}

// One round's pair: ra2fix first in even rounds, the floor first in odd ones.
template <class Measure, class Subject>
void MeasurePair(int round, Measure measure, const Subject& tool, const Subject& floor, Sample* toolMean,
                 Sample* floorMean) {
    if (round % 2 == 0) {
        RunTwiceEach(measure, tool, floor, toolMean, floorMean);
    } else {
        RunTwiceEach(measure, floor, tool, floorMean, toolMean);
    }
}

constexpr int kWarmUpRounds = 3;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Ratio {
    double median, low, high;
};

// The median of the per-round ratios, and where it lies in 95% of bootstrap resamples of rounds.
Ratio RatioOf(const std::vector<double>& tool, const std::vector<double>& floor) {
    std::vector<double> ratios;
    for (size_t i = 0; i < tool.size(); ++i) ratios.push_back(floor[i] > 0 ? tool[i] / floor[i] : 0);
    std::mt19937 random(20261217);  // fixed: the same samples give the same interval
    std::uniform_int_distribution<size_t> pick(0, ratios.size() - 1);
    std::vector<double> medians;
    std::vector<double> resample(ratios.size());
    for (int i = 0; i < 4000; ++i) {
        for (double& r : resample) r = ratios[pick(random)];
        medians.push_back(Median(resample));
    }
    std::sort(medians.begin(), medians.end());
    return {Median(ratios), medians[medians.size() * 25 / 1000], medians[medians.size() * 975 / 1000]};
}

struct Row {
    const char* measure;
    const char* unit;
    std::vector<double> tool, floor, platform;
    double goal;
    Ratio ratio = {};
};

// One value per pair of rounds: the mean of the pair's two round means.
std::vector<double> Column(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) values.push_back((samples[i].*field + samples[i + 1].*field) / 2);
    return values;
}

int RunningProcesses() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        ++count;
    }
    return count;
}

// Starts count idle processes; they load the process list as a busy desktop does.
std::vector<Program> StartIdleProcesses(const std::string& exe, int count) {
    std::vector<Program> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(Start(exe));
        if (!idle.back().process.valid()) {
            std::printf("warning: only %d idle processes could be started (error %lu)\n", i, GetLastError());
            idle.pop_back();
            break;
        }
    }
    return idle;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    rounds += rounds % 2;  // whole pairs of rounds
    int idleCount = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    std::string build = BuildFolder();
    const std::string toolExe = argc > 3 ? argv[3] : build + "ra2fix.exe";
    const std::string prefix = argc > 4 ? argv[4] : "";
    const Contender tool = {"ra2fix", toolExe, "Ra2fixMainWindow"};
    const Contender floorWindow = {"floor", build + "floor_tool.exe", "FloorTool"};
    const Contender bareWindow = {"platform", build + "bare_window.exe", "FloorStartup"};
    const Contender bareRepair = {"platform", build + "platform_repair.exe", "FloorRepair"};
    std::string folder = NewTemporaryFolder("bench");
    std::string game = CopyBuilt("stand_in_game.exe", folder, "game.exe");
    WriteFileBytes(folder + kGameArchive, "");  // an install of the game, which the tool asks no question about
    std::string settings = folder + "ra2.ini";

    int baseline = RunningProcesses() + 2;  // with the game and the program measured
    std::vector<Sample> startTool, startFloor, startPlatform;
    std::vector<Sample> repairTool, repairFloor, repairPlatform;
    std::vector<Sample> largeSettings, smallSettings;
    auto startUp = [](const Contender& c) { return StartUp(c); };
    auto repair = [&game](const Contender& c) { return Repair(c, game); };
    constexpr ULONGLONG kLargeSettings = 3ULL << 30, kSmallSettings = 5000;
    auto repairOfSettings = [&](ULONGLONG size) { return RepairOfSettings(tool, game, settings, size); };
    for (int i = -kWarmUpRounds; i < rounds; ++i) {
        Sample toolStart, floorStart, toolRepair, floorRepair;
        MeasurePair(i, startUp, tool, floorWindow, &toolStart, &floorStart);
        Sample platform = StartUp(bareWindow);
        MeasurePair(i, repair, tool, floorWindow, &toolRepair, &floorRepair);
        Sample repairBare = Repair(bareRepair, game);
        Sample large, small;
        MeasurePair(i, repairOfSettings, kLargeSettings, kSmallSettings, &large, &small);
        if (i < 0) continue;
        largeSettings.push_back(large);
        smallSettings.push_back(small);
        startTool.push_back(toolStart);
        startFloor.push_back(floorStart);
        startPlatform.push_back(platform);
        repairTool.push_back(toolRepair);
        repairFloor.push_back(floorRepair);
        repairPlatform.push_back(repairBare);
    }

    std::printf("starting %d idle processes...\n", idleCount);
    std::vector<Program> idle = StartIdleProcesses(build + "idle_process.exe", idleCount);
    std::vector<Sample> loadedTool, loadedFloor, loadedPlatform;
    for (int i = -kWarmUpRounds; i < rounds; ++i) {
        Sample toolRepair, floorRepair;
        MeasurePair(i, repair, tool, floorWindow, &toolRepair, &floorRepair);
        Sample platform = Repair(bareRepair, game);
        if (i < 0) continue;
        loadedTool.push_back(toolRepair);
        loadedFloor.push_back(floorRepair);
        loadedPlatform.push_back(platform);
    }
    // How long the window goes without answering during a repair: a few runs each, with a hold
    // that ends within the repair's time and with none, and with the idle processes still running,
    // which the search for the game, now off the window's thread, walks through. Not a ratio: the
    // goal is 100 ms at most.
    constexpr int kSilenceRuns = 6;
    struct Silence {
        const char* name;
        DWORD holdMs;
        bool loaded;
        std::vector<double> tool, floor;
    } silences[] = {{"a hold, idle", 1000, true, {}, {}}, {"no hold", 0, false, {}, {}}, {"a hold of 1 s", 1000, false, {}, {}}};
    for (Silence& silence : silences) {
        if (!silence.loaded) {
            for (Program& program : idle) Kill(program);
        }
        for (int i = 0; i < kSilenceRuns; ++i) {
            silence.tool.push_back(LongestSilenceMs(tool, game, settings, silence.holdMs));
            silence.floor.push_back(LongestSilenceMs(floorWindow, game, settings, silence.holdMs));
        }
    }
    RemoveFolderTree(folder);

    std::string loaded = "repair-" + std::to_string(idle.size());
    Row rows[] = {
        {"startup", "ms", Column(startTool, &Sample::ms), Column(startFloor, &Sample::ms),
         Column(startPlatform, &Sample::ms), 1.05},
        {"repair", "ms", Column(repairTool, &Sample::ms), Column(repairFloor, &Sample::ms),
         Column(repairPlatform, &Sample::ms), 1.10},
        {loaded.c_str(), "ms", Column(loadedTool, &Sample::ms), Column(loadedFloor, &Sample::ms),
         Column(loadedPlatform, &Sample::ms), 1.10},
        {"peak-ws", "KiB", Column(startTool, &Sample::peakWorkingSetKiB),
         Column(startFloor, &Sample::peakWorkingSetKiB), Column(startPlatform, &Sample::peakWorkingSetKiB), 1.05},
        {"peak-private", "KiB", Column(startTool, &Sample::peakPrivateKiB),
         Column(startFloor, &Sample::peakPrivateKiB), Column(startPlatform, &Sample::peakPrivateKiB), 1.10},
        // ra2fix against itself: a repair of a 3 GiB ra2.ini against one of 5 KB (the platform column).
        {"large-private", "KiB", Column(largeSettings, &Sample::peakPrivateKiB),
         Column(smallSettings, &Sample::peakPrivateKiB), Column(smallSettings, &Sample::peakPrivateKiB), 1.10},
    };

    std::printf("\n%d rounds (after %d unmeasured) of ra2fix and floor (the same window and repair steps,\n"
                "no skin) twice each, in the order ABBA and BAAB by turns, then platform (a bare window; a\n"
                "repair without path box or backup); about %d processes running, %zu more for %s.\n"
                "Figures are medians over pairs of rounds, each the mean of a program's four runs in it;\n"
                "ratio = median of ra2fix/floor per pair of rounds, with its\n"
                "bootstrap 95%% interval. The verdict rests on the median ratio alone: \"met\" when it is\n"
                "within the goal. \"interval\" says whether the whole 95%% interval is within the goal too\n"
                "(\"inside\") or reaches past it (\"crosses\"), when the verdict is less certain.\n"
                "large-private is ra2fix against itself: its peak private bytes for a repair of a sparse\n"
                "ra2.ini of 3 GiB (the ra2fix column) and of one of 5 KB (the floor and platform columns).\n\n",
                rounds, kWarmUpRounds, baseline, idle.size(), loaded.c_str());
    std::printf("| %-13s | %12s | %12s | %12s | %-22s | %-6s | %-7s | %-8s |\n", "measure", "ra2fix", "floor",
                "platform", "ratio (95% interval)", "goal", "verdict", "interval");
    std::printf("|---------------|--------------|--------------|--------------|------------------------|--------|---------|----------|\n");
    for (Row& row : rows) {
        row.ratio = RatioOf(row.tool, row.floor);
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%.3f (%.3f-%.3f)", row.ratio.median, row.ratio.low, row.ratio.high);
        std::printf("| %-13s | %8.1f %-3s | %8.1f %-3s | %8.1f %-3s | %-22s | <=%.2f | %-7s | %-8s |\n",
                    row.measure, Median(row.tool), row.unit, Median(row.floor), row.unit, Median(row.platform),
                    row.unit, ratio, row.goal, row.ratio.median <= row.goal ? "met" : "MISS",
                    row.ratio.high <= row.goal ? "inside" : "crosses");
    }
    std::printf("\nThe longest the window went without answering a sent message during a repair (%d runs\n"
                "each; median and worst; goal: at most 100 ms for ra2fix):\n",
                kSilenceRuns);
    for (const Silence& silence : silences) {
        double worst = *std::max_element(silence.tool.begin(), silence.tool.end());
        std::printf("  %-14s ra2fix %7.1f ms (worst %7.1f ms), floor %7.1f ms (worst %7.1f ms)\n", silence.name,
                    Median(silence.tool), worst, Median(silence.floor),
                    *std::max_element(silence.floor.begin(), silence.floor.end()));
    }
    std::printf("\n");
    // Every sample, round by round, for a closer look at the spread: RA2FIX_BENCH_SAMPLES names the file.
    if (const char* samplesPath = std::getenv("RA2FIX_BENCH_SAMPLES")) {
        if (FILE* samples = std::fopen(samplesPath, "w")) {
            std::fprintf(samples, "measure,pair,ra2fix,floor,platform\n");
            for (const Row& row : rows) {
                for (size_t i = 0; i < row.tool.size(); ++i) {
                    std::fprintf(samples, "%s,%zu,%.3f,%.3f,%.3f\n", row.measure, i, row.tool[i], row.floor[i],
                                 row.platform[i]);
                }
            }
            std::fclose(samples);
        }
    }
    for (const Row& row : rows) {
        const char* measure = row.measure == loaded ? "repair-300" : row.measure;
        std::printf("RESULT %s%s ratio=%.3f lo=%.3f hi=%.3f goal=%.2f %s\n", prefix.c_str(), measure, row.ratio.median,
                    row.ratio.low, row.ratio.high, row.goal, row.ratio.median <= row.goal ? "met" : "MISS");
    }
    for (const Silence& silence : silences) {
        double worst = *std::max_element(silence.tool.begin(), silence.tool.end());
        std::printf("RESULT %ssilence-%s ms=%.1f worst=%.1f floor=%.1f goal=100 %s\n", prefix.c_str(),
                    silence.loaded ? "idle" : silence.holdMs ? "hold" : "none", Median(silence.tool), worst,
                    Median(silence.floor),
                    worst <= 100 ? "met" : "MISS");
    }
    return 0;
}
