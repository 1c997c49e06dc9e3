// A generated candump log of 1,000,000 frames (mixed identifiers, some on
// 0x7C9, 0xF8 and 0xFC) replayed through Vardek in the simulated host, in
// virtual time; beside it, in the same run, python-can's LogReader only
// reading the same file and can-utils' log2asc converting it. The same frames
// as ASC and as BLF (written by the trace writer, as python-can writes them)
// replayed the same way, beside python-can's ASCReader and BLFReader only
// iterating those files. Peak memory is the process's high-water mark: run one
// format alone (--benchmark_filter=Asc) for its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "host_simulator/bus/candump_reader.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/bus/trace_file.h"
#include "host_simulator/protocol/plugin_library.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace hs = host_simulator;

namespace {

constexpr std::size_t kFrames = 1000000;

// Of this process, or of the children it waited for.
double processor_seconds(bool children) {
#if defined(_WIN32)
  (void)children;
  return 0;
#else
  rusage usage{};
  getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

const std::string& log_file() {
  static const std::string path = [] {
    const std::string file = hs::executable_directory() + "replay_bench.log";
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::mt19937 random(20261212);
    const unsigned ids[] = {0x7C9, 0x0F8, 0x0FC, 0x100, 0x2A0, 0x3FF, 0x18DAF110};
    long long micros = 1733000000LL * 1000000;
    for (std::size_t i = 0; i < kFrames; ++i) {
      micros += static_cast<long long>(100 + random() % 400);
      const unsigned id = ids[random() % 7];
      std::fprintf(out, "(%lld.%06lld) can0 %0*X#", micros / 1000000, micros % 1000000,
                   id > 0x7FF ? 8 : 3, id);
      for (int b = 0; b < 8; ++b) {
        std::fprintf(out, "%02X", static_cast<unsigned>(random() % 256));
      }
      std::fputs("\n", out);
    }
    std::fclose(out);
    return file;
  }();
  return path;
}

// The candump log's frames written again as `extension` (asc, blf) by the trace writer.
std::string converted(const char* extension) {
  const std::string path = hs::executable_directory() + "replay_bench." + extension;
  hs::CandumpReader reader;
  std::string error;
  hs::TraceFile trace;
  if (!reader.open(log_file(), error) || !trace.open(path, {1733000000LL * 1000000, true}, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  hs::BusTime time = 0;
  hs::BusTime first = -1;
  _TCAN frame{};
  while (reader.next(time, frame, error) == hs::RecordingReader::Result::frame) {
    first = first < 0 ? time : first;
    trace.write({time - first, frame, false});
  }
  trace.close();
  return path;
}

const std::string& asc_file() {
  static const std::string path = converted("asc");
  return path;
}

const std::string& blf_file() {
  static const std::string path = converted("blf");
  return path;
}

double peak_megabytes() {
#if defined(_WIN32)
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
#endif
}

// Frames per second of a replay, for the comparisons; per second of processor time too:
// on a machine shared with other work the fairer figure, since each reader runs on one.
struct Rates {
  double wall = 0;
  double cpu = 0;
};
Rates g_candump;
Rates g_asc;
Rates g_blf;

void replay_through_vardek(benchmark::State& state, const std::string& file, Rates& rates) {
  std::size_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = processor_seconds(false);
  for (auto _ : state) {
    hs::SimulatedHost host;
    std::string error;
    auto session = hs::Session::open(hs::executable_directory() + "Vardek.mp64", host, error);
    if (!session) {
      state.SkipWithError(error.c_str());
      return;
    }
    host.attach(*session);
    if (!host.replay(file, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    host.finish_replays();
    frames += host.replays()[0]->sent();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peak_megabytes();
  rates.wall = static_cast<double>(frames) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rates.cpu = static_cast<double>(frames) / (processor_seconds(false) - cpu_start);
}

void ReplayThroughVardek(benchmark::State& state) {
  replay_through_vardek(state, log_file(), g_candump);
}
BENCHMARK(ReplayThroughVardek)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// python-can's reader of a format merely iterating `file`, timed inside Python,
// beside the replay of the same file: how many times its rate the replay reaches.
void python_reader_beside(benchmark::State& state, const char* reader, const std::string& file,
                          const Rates& replay) {
  const std::string command =
      std::string("/usr/bin/python3 -c \"import can,sys,time; ") +
      "t=time.perf_counter(); c=time.process_time(); n=sum(1 for _ in can." + reader +
      "(sys.argv[1])); " + "print(n, time.perf_counter()-t, time.process_time()-c)\" '" + file +
      "'";
  double seconds = 0;
  double cpu_seconds = 0;
  long frames = 0;
  for (auto _ : state) {
    std::FILE* python = popen(command.c_str(), "r");
    if (python == nullptr ||
        std::fscanf(python, "%ld %lf %lf", &frames, &seconds, &cpu_seconds) != 3) {
      state.SkipWithError("python3 with python-can is needed");
      if (python != nullptr) {
        pclose(python);
      }
      return;
    }
    pclose(python);
  }
  state.counters["frames_per_second"] = static_cast<double>(frames) / seconds;
  state.counters["read_seconds"] = seconds;
  state.counters["replay_over_python"] = replay.wall * seconds / static_cast<double>(frames);
  state.counters["cpu_replay_over_python"] = replay.cpu * cpu_seconds / static_cast<double>(frames);
}

// python-can reading the same file: the rate to compare with.
void PythonCanLogReaderOnly(benchmark::State& state) {
  python_reader_beside(state, "LogReader", log_file(), g_candump);
}
BENCHMARK(PythonCanLogReaderOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// can-utils' log2asc converting the same file (its output thrown away), timed
// around the whole command: a native reader of the same format.
void CanUtilsLog2Asc(benchmark::State& state) {
  const std::string command = "log2asc -I '" + log_file() + "' -O /dev/null can0";
  double seconds = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = processor_seconds(true);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("can-utils' log2asc is needed");
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_seconds = processor_seconds(true) - cpu_start;
  }
  state.counters["frames_per_second"] = static_cast<double>(kFrames) / seconds;
  state.counters["read_seconds"] = seconds;
  // How many times log2asc's rate the whole replay reaches.
  state.counters["replay_over_log2asc"] = g_candump.wall * seconds / static_cast<double>(kFrames);
  state.counters["cpu_replay_over_log2asc"] =
      g_candump.cpu * cpu_seconds / static_cast<double>(kFrames);
}
BENCHMARK(CanUtilsLog2Asc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ReplayAscThroughVardek(benchmark::State& state) {
  replay_through_vardek(state, asc_file(), g_asc);
}
BENCHMARK(ReplayAscThroughVardek)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PythonCanAscReaderOnly(benchmark::State& state) {
  python_reader_beside(state, "ASCReader", asc_file(), g_asc);
}
BENCHMARK(PythonCanAscReaderOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ReplayBlfThroughVardek(benchmark::State& state) {
  replay_through_vardek(state, blf_file(), g_blf);
}
BENCHMARK(ReplayBlfThroughVardek)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PythonCanBlfReaderOnly(benchmark::State& state) {
  python_reader_beside(state, "BLFReader", blf_file(), g_blf);
}
BENCHMARK(PythonCanBlfReaderOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
