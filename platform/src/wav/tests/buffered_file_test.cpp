#include "wav/buffered_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace lumetra {
namespace {

// Pieces smaller than, equal to and larger than the buffer, arriving into an empty, a part-filled and a full
// buffer, keep their bytes and their order.
TEST(BufferedFile, PiecesOfEverySizeReachTheFileInOrder) {
  const std::vector<std::vector<std::size_t>> cases = {
      {100, 9000}, {8192}, {8191, 1, 8193}, {5000, 5000, 20000, 3}, {0, 8192, 8192, 1}, {44, 65536, 7, 300000}};
  char name[] = "/tmp/lumetra-buffered-file-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const auto& pieces : cases) {
    SCOPED_TRACE(pieces.size());
    std::vector<std::uint8_t> expected;
    {
      BufferedFile file(UniqueFd(::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC)));
      ASSERT_GE(file.fd(), 0);
      for (const std::size_t size : pieces) {
        std::vector<std::uint8_t> piece(size);
        for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(expected.size() + i * 31);
        ASSERT_TRUE(file.write(piece.data(), piece.size()));
        expected.insert(expected.end(), piece.begin(), piece.end());
      }
      ASSERT_TRUE(file.sync_data());
    }
    std::ifstream in(name, std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, expected);
  }
  std::filesystem::remove(name);
}

}  // namespace
}  // namespace lumetra
