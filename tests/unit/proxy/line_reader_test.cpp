#include "src/proxy/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel::proxy {
namespace {

// Feeds `input` through a pipe in pieces of `piece` bytes and collects lines.
struct Outcome {
  std::vector<std::string> lines;
  std::string error;
};

Outcome read_all(const std::string& input, std::size_t piece, bool wide_pipe = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
#ifdef F_SETPIPE_SZ
  // 1 MiB where pipes can be resized (Linux), as a client may make them.
  if (wide_pipe) (void)fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#else
  (void)wide_pipe;
#endif
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      const std::string part = input.substr(at, piece);
      EXPECT_EQ(write(fds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }
    close(fds[1]);
  });
  Outcome outcome;
  LineReader reader(fds[0]);
  for (;;) {
    auto line = reader.next();
    if (!line) {
      outcome.error = line.error();
      break;
    }
    if (!*line) break;
    outcome.lines.emplace_back((*line)->text.view());
  }
  writer.join();
  close(fds[0]);
  return outcome;
}

TEST(LineReader, SplitsLinesWhateverThePieces) {
  const std::string input = "one\r\ntwo\n\nthree\rstill three\n\r\nlast";
  const std::vector<std::string> expected = {"one", "two", "", "three\rstill three", "", "last"};
  for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
    const Outcome outcome = read_all(input, piece);
    EXPECT_EQ(outcome.lines, expected) << "piece " << piece;
    EXPECT_EQ(outcome.error, "");
  }
}

TEST(LineReader, LongLinesAndTrailingCarriageReturn) {
  const std::string big(300000, 'x');
  const Outcome outcome = read_all(big + "\n" + "end\r", 65536);
  ASSERT_EQ(outcome.lines.size(), 2u);
  EXPECT_EQ(outcome.lines[0], big);
  EXPECT_EQ(outcome.lines[1], "end\r");  // no newline: the carriage return stays
}

// Long lines (handed over in the reader's own buffer) among short ones, in
// every position of a read: first, last, followed at once by more lines.
TEST(LineReader, LongLinesAmongShortOnes) {
  const std::string big(200000, 'b');
  const std::string bigger(700000, 'B');
  const std::string input = big + "\n" + "a\n" + bigger + "\r\n" + big + "\n\nz\n" + bigger;
  const std::vector<std::string> expected = {big, "a", bigger, big, "", "z", bigger};
  for (std::size_t piece : {1000u, 65536u, 200001u, 1u << 22}) {
    const Outcome outcome = read_all(input, piece);
    EXPECT_EQ(outcome.lines, expected) << "piece " << piece;
    EXPECT_EQ(outcome.error, "");
  }
}

// Lines of MiBs, which the reader takes in reads as large as its buffer's
// room and holds in large blocks, through a pipe widened to 1 MiB.
TEST(LineReader, MiBLongLinesThroughAWidePipe) {
  const auto text = [](std::size_t count, std::size_t seed) {
    std::string made(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
      made[i] = static_cast<char>('a' + (i * 13 + i / 4099 + seed) % 26);
    }
    return made;
  };
  const std::string three = text(3 * 1024 * 1024 + 5, 1);
  const std::string five = text(5 * 1024 * 1024 - 7, 2);
  const std::string input = three + "\n" + "mid\n" + five + "\r\n" + three;
  const std::vector<std::string> expected = {three, "mid", five, three};
  for (std::size_t piece : {65536u, 1u << 20, 1u << 23}) {
    const Outcome outcome = read_all(input, piece, /*wide_pipe=*/true);
    EXPECT_TRUE(outcome.lines == expected) << "piece " << piece;
    EXPECT_EQ(outcome.error, "");
  }
}

TEST(LineReader, InvalidUtf8EndsReadingAtThatLine) {
  const Outcome outcome = read_all("good\nb\xC3(d\nnever\n", 3);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"good"});
  EXPECT_EQ(outcome.error, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quorvel::proxy
