/*
 * Tests the file calls against both sources: records packed into an in-memory image, and host
 * files in a temporary directory. The Records fixture builds two records, registers their index
 * and switches file_source to records, then restores host on teardown. HostFiles makes a fresh
 * directory for each test and deletes it afterwards. Results come from each call's bool and the
 * shared last_error. Handles carry flag bits such as FILE_WRITE, FILE_SEEK_RELATIVE and
 * FILE_INVALID ORed into their value. A final test checks the console printer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "tools/record_image.h"

namespace {

// Byte i is seed + 7i mod 256; with seed 3 this gives 3, 10, 17 and so on. Because 7 is odd, any
// 256 consecutive bytes differ, so a read from the wrong offset shows up.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

struct Records : ::testing::Test {
  std::vector<uint8_t> image;
  std::vector<BuiltRecord> built;
  std::vector<RecordIndexEntry> index;
  std::vector<uint8_t> xm = bytes(42942, 3), raw = bytes(100, 9);

  void SetUp() override {
    machine_init();
    append_record(image, built, "minds.xm", xm);
    append_record(image, built, "logo2.raw", raw);
    // Filled only after both appends, so the index points at name strings that no longer move.
    for (auto& b : built) index.push_back({b.name.c_str(), b.name_offset});
    records_use_image(image.data(), uint32_t(image.size()), index.data(), uint32_t(index.size()));
    // Set last, once the image is registered; TearDown puts back host files for later tests.
    file_source = FILE_SOURCE_RECORDS;
  }
  void TearDown() override { file_source = FILE_SOURCE_HOST; }
};

TEST_F(Records, LayoutMatchesTheRecordFormat) {
  const char* name = record_name_field("minds.xm");
  ASSERT_NE(name, nullptr);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  // The name field follows the 8-byte tag and ends with its NUL. For "minds.xm" that is 9 bytes,
  // then a 4-byte word not checked here, then the size, then the data.
  EXPECT_EQ(std::memcmp(p - 8, "ZOTMARK.", 8), 0);
  EXPECT_STREQ(name, "minds.xm");
  uint32_t size;
  std::memcpy(&size, p + 9 + 4, 4);
  EXPECT_EQ(size, 42942u);
  EXPECT_EQ(std::memcmp(p + 9 + 8, xm.data(), xm.size()), 0);
  EXPECT_EQ(record_name_field("absent.bin"), nullptr);
}

TEST_F(Records, OpenReadSeekAndSize) {
  const char* name = record_name_field("minds.xm");
  uint32_t h = 0;
  ASSERT_TRUE(file_open(name, FILE_MODE_READ, &h));
  EXPECT_EQ(last_error, 0);
  uint32_t size = 0;
  ASSERT_TRUE(file_size(h, &size));
  EXPECT_EQ(size, 42942u);

  uint8_t buf[16];
  ASSERT_TRUE(file_read(h, buf, 10));
  EXPECT_EQ(std::memcmp(buf, xm.data(), 10), 0);
  uint32_t pos = 0;
  // The cursor is at 10 after the read, so a relative seek of -6 reports 4.
  ASSERT_TRUE(file_seek(h | FILE_SEEK_RELATIVE, -6, &pos));
  EXPECT_EQ(pos, 4u);
  ASSERT_TRUE(file_read(h, buf, 4));
  EXPECT_EQ(std::memcmp(buf, xm.data() + 4, 4), 0);
  ASSERT_TRUE(file_seek(h, 1000, &pos));
  EXPECT_EQ(pos, 1000u);
  ASSERT_TRUE(file_read(h | FILE_WRITE, buf, 2));  // the write bit is ignored for records
  EXPECT_EQ(buf[0], xm[1000]);
  EXPECT_TRUE(file_close(h));
}

// A second open of the same record returns the same handle and rewinds it. After two bytes are
// read through h1, the next read gives byte 0 again.
TEST_F(Records, SecondOpenSharesAndResetsTheCursor) {
  const char* name = record_name_field("logo2.raw");
  uint32_t h1 = 0, h2 = 0;
  uint8_t b;
  ASSERT_TRUE(file_open(name, FILE_MODE_READ, &h1));
  ASSERT_TRUE(file_read(h1, &b, 1));
  ASSERT_TRUE(file_read(h1, &b, 1));
  ASSERT_TRUE(file_open(name, FILE_MODE_READ, &h2));
  EXPECT_EQ(h1, h2);
  ASSERT_TRUE(file_read(h1, &b, 1));
  EXPECT_EQ(b, raw[0]);
}

TEST_F(Records, WritingAndReadingPastTheEndFail) {
  const char* name = record_name_field("logo2.raw");
  uint32_t h = 0;
  // Records open only for reading. A write open fails, sets ERR_FILE_OPEN and marks the handle
  // with FILE_INVALID.
  EXPECT_FALSE(file_open(name, FILE_MODE_WRITE, &h));
  EXPECT_EQ(last_error, ERR_FILE_OPEN);
  EXPECT_TRUE(h & FILE_INVALID);
  ASSERT_TRUE(file_open(name, FILE_MODE_READ, &h));
  std::vector<uint8_t> buf(200);
  EXPECT_FALSE(file_read(h, buf.data(), 101));  // one byte too many
  EXPECT_EQ(last_error, ERR_FILE_READ);
  EXPECT_TRUE(file_read(h, buf.data(), 100));   // the cursor did not move
  EXPECT_EQ(std::memcmp(buf.data(), raw.data(), 100), 0);
}

struct HostFiles : ::testing::Test {
  std::string dir;
  void SetUp() override {
    machine_init();
    file_source = FILE_SOURCE_HOST;
    char tmpl[] = "/tmp/files_test_XXXXXX";
    // mkdtemp fills in the XXXXXX in place, hence the writable array.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

TEST_F(HostFiles, CreateWriteReadRoundTripInPieces) {
  std::string path = dir + "/data.bin";
  std::vector<uint8_t> data = bytes(10000, 1);
  uint32_t h = 0;
  ASSERT_TRUE(file_open(path.c_str(), FILE_MODE_CREATE, &h));
  // Measured after the open, so any change can only come from the write's bounce buffer.
  uint32_t low_before = mem_total_free_low();
  // With the FILE_WRITE bit set in the handle, file_read writes the buffer instead of reading into
  // it.
  ASSERT_TRUE(file_read(h | FILE_WRITE, data.data(), uint32_t(data.size())));
  EXPECT_EQ(mem_total_free_low(), low_before);  // bounce buffer released
  ASSERT_TRUE(file_close(h));

  ASSERT_TRUE(file_open(path.c_str(), FILE_MODE_READ, &h));
  uint32_t size = 0;
  ASSERT_TRUE(file_size(h, &size));
  EXPECT_EQ(size, 10000u);
  std::vector<uint8_t> back(10000);
  ASSERT_TRUE(file_read(h, back.data(), 10000));
  EXPECT_EQ(back, data);
  uint32_t pos = 0;
  ASSERT_TRUE(file_seek(h, 9000, &pos));
  EXPECT_EQ(pos, 9000u);
  ASSERT_TRUE(file_seek(h | FILE_SEEK_RELATIVE, -6, &pos));
  // 9000 - 6 = 8994, the byte read back below.
  EXPECT_EQ(pos, 8994u);
  ASSERT_TRUE(file_size(h, &size));  // size query keeps the position
  uint8_t b = 0;
  ASSERT_TRUE(file_read(h, &b, 1));
  EXPECT_EQ(b, data[8994]);
  EXPECT_TRUE(file_close(h));
}

TEST_F(HostFiles, ErrorCodes) {
  std::string path = dir + "/x";
  uint32_t h = 0;
  EXPECT_FALSE(file_open((dir + "/missing").c_str(), FILE_MODE_READ, &h));
  EXPECT_EQ(last_error, ERR_FILE_OPEN);
  EXPECT_TRUE(h & FILE_INVALID);
  EXPECT_TRUE(file_close(h));  // closing an invalid handle does nothing

  ASSERT_TRUE(file_open(path.c_str(), FILE_MODE_CREATE, &h));
  ASSERT_TRUE(file_close(h));
  EXPECT_FALSE(file_open(path.c_str(), FILE_MODE_CREATE, &h));  // exists: create new fails
  EXPECT_EQ(last_error, ERR_FILE_CREATE);
  EXPECT_TRUE(file_open(path.c_str(), FILE_MODE_CREATE | 2, &h));  // create or truncate
  ASSERT_TRUE(file_close(h));

  // On the closed handle, each call fails with its own error code. The exception is a zero-byte
  // read, which succeeds anyway.
  EXPECT_FALSE(file_close(h));  // already closed
  EXPECT_EQ(last_error, ERR_FILE_CLOSE);
  uint8_t b = 0;
  EXPECT_FALSE(file_read(h, &b, 1));
  EXPECT_EQ(last_error, ERR_FILE_READ);
  uint32_t v = 0;
  EXPECT_FALSE(file_size(h, &v));
  EXPECT_EQ(last_error, ERR_FILE_SIZE);
  EXPECT_FALSE(file_seek(h, 0, &v));
  EXPECT_EQ(last_error, ERR_FILE_SEEK);
  EXPECT_TRUE(file_read(h, &b, 0));  // a count of 0 succeeds at once
}

// console_print stops at '$', as the DOS print-string call does. console_print_hex32 writes eight
// lowercase hex digits and an h, with no separator.
TEST(Console, PrintsUpToTheDollarAndHex) {
  machine_init();
  std::string out;
  machine_capture_console([&](const char* t, size_t n) { out.append(t, n); });
  console_print("line one\r\n$not printed");
  console_print_hex32(255);
  console_print_hex32(0xDEADBEEF);
  // Capture is switched off so later tests print normally.
  machine_capture_console(nullptr);
  EXPECT_EQ(out, "line one\r\n0000000ffh0deadbeefh");
}

}  // namespace
