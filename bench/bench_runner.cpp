// Measures ra2fix.exe against floor programs that do the least the platform allows for the same
// step, side by side in one run, alternating A B A B, and prints a table.
//   bench_runner.exe [pairs]      (default 20)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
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
Sample StartUp(const std::string& exe, const char* windowClass) {
    Sample sample;
    double begin = NowMs();
    Program program = Start(exe);
    HWND window = WaitForWindow(program, windowClass, kDefaultWaitMs, 1);
    sample.ms = NowMs() - begin;
    if (!window) std::printf("warning: no window from %s\n", exe.c_str());
    Settle(window);
    ReadMemory(program, &sample);
    Kill(program);
    return sample;
}

// With a stand-in game running: from the click on button 110 until the program's message box
// is shown.
Sample Repair(const std::string& exe, const char* windowClass, const std::string& gameExe) {
    Sample sample;
    Program game = Start(gameExe);
    Program program = Start(exe);
    HWND window = WaitForWindow(program, windowClass);
    Settle(window);
    double begin = NowMs();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, 110)));
    HWND box = WaitForWindow(program, "#32770", kDefaultWaitMs, 1);
    sample.ms = NowMs() - begin;
    if (!box) std::printf("warning: no message box from %s\n", exe.c_str());
    ReadMemory(program, &sample);
    Kill(program);
    Kill(game);
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    double index = p * static_cast<double>(values.size() - 1);
    size_t low = static_cast<size_t>(index);
    size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (index - static_cast<double>(low));
}

void PrintRow(const char* what, const std::vector<double>& tool, const std::vector<double>& floor,
              const char* unit, double goal) {
    std::vector<double> ratios;
    for (size_t i = 0; i < tool.size(); ++i) ratios.push_back(floor[i] > 0 ? tool[i] / floor[i] : 0);
    double ratio = Median(ratios);
    std::printf("| %-22s | %9.1f %s (%7.1f-%7.1f) | %9.1f %s (%7.1f-%7.1f) | %6.3f | %5.2f | %-4s |\n", what,
                Median(tool), unit, Percentile(tool, 0.25), Percentile(tool, 0.75), Median(floor), unit,
                Percentile(floor, 0.25), Percentile(floor, 0.75), ratio, goal, ratio <= goal ? "met" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::string build = BuildFolder();
    std::string tool = build + "ra2fix.exe";
    std::string folder = NewTemporaryFolder("bench");
    std::string game = CopyBuilt("stand_in_game.exe", folder, "game.exe");

    std::vector<Sample> toolStart, floorStart, toolRepair, floorRepair;
    StartUp(tool, "Ra2fixMainWindow");  // one unmeasured round each, so both start warm
    StartUp(build + "bare_window.exe", "FloorStartup");
    for (int i = 0; i < pairs; ++i) {
        toolStart.push_back(StartUp(tool, "Ra2fixMainWindow"));
        floorStart.push_back(StartUp(build + "bare_window.exe", "FloorStartup"));
        toolRepair.push_back(Repair(tool, "Ra2fixMainWindow", game));
        floorRepair.push_back(Repair(build + "floor_repair.exe", "FloorRepair", game));
    }
    RemoveFolderTree(folder);

    auto column = [](const std::vector<Sample>& samples, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& sample : samples) values.push_back(sample.*field);
        return values;
    };
    std::printf("%d pairs, alternating ra2fix and floor; median (interquartile range); ratio = median of "
                "pairwise ra2fix/floor\n\n",
                pairs);
    std::printf("| %-22s | %-32s | %-32s | %-6s | %-5s | %-4s |\n", "measure", "ra2fix", "floor", "ratio",
                "goal", "");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(34, '-').c_str(),
                std::string(34, '-').c_str(), std::string(8, '-').c_str(), std::string(7, '-').c_str(),
                std::string(6, '-').c_str());
    PrintRow("start-up time", column(toolStart, &Sample::ms), column(floorStart, &Sample::ms), "ms ", 1.10);
    PrintRow("repair time", column(toolRepair, &Sample::ms), column(floorRepair, &Sample::ms), "ms ", 1.10);
    PrintRow("start-up peak WS", column(toolStart, &Sample::peakWorkingSetKiB),
             column(floorStart, &Sample::peakWorkingSetKiB), "KiB", 1.25);
    PrintRow("start-up peak private", column(toolStart, &Sample::peakPrivateKiB),
             column(floorStart, &Sample::peakPrivateKiB), "KiB", 1.25);
    PrintRow("repair peak WS", column(toolRepair, &Sample::peakWorkingSetKiB),
             column(floorRepair, &Sample::peakWorkingSetKiB), "KiB", 1.25);
    PrintRow("repair peak private", column(toolRepair, &Sample::peakPrivateKiB),
             column(floorRepair, &Sample::peakPrivateKiB), "KiB", 1.25);
    return 0;
}
