// Tests of the fixed-capacity texts.

#include <gtest/gtest.h>

#include "doorkit/text.h"

TEST(Text, KeepsTheFirstCharactersOfALongerValue) {
  Text<5> t = "abcdefgh";
  EXPECT_EQ(t.view(), "abcde");
  t.append("xyz");
  EXPECT_EQ(t.view(), "abcde");
  t = "ab";
  // Two of the five places are taken, so only the first three of these four characters fit.
  t.append("xyzw");
  EXPECT_EQ(t.view(), "abxyz");
  Text<3> from_wider = Text<10>("123456");
  EXPECT_EQ(from_wider.view(), "123");
}

TEST(Text, PositionsCountFromOne) {
  Text<20> t = "416-736-1234";
  EXPECT_EQ(t.at(1), '4');
  EXPECT_EQ(t.at(12), '4');
  // The text has 12 characters; a position just before or just past it reads as 0 instead of
  // failing.
  EXPECT_EQ(t.at(0), 0);
  EXPECT_EQ(t.at(13), 0);
  EXPECT_EQ(t.piece(5, 8), "736-1234");
  EXPECT_EQ(t.piece(-3, 5), "416-7");  // a start below 1 counts as 1
  EXPECT_EQ(t.piece(10, 8), "234");    // a piece past the end is shorter
  EXPECT_EQ(t.piece(13, 2), "");
  EXPECT_EQ(text_piece("DOOR.SYS", 8 - 7, 8), "DOOR.SYS");
}

TEST(Text, HoldsBytesAboveSeventyFHex) {
  // The length is given because the bytes hold a NUL, where a view made from the literal alone
  // would end.
  Text<4> t = std::string_view("\xE1\xFE\x00x", 4);
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.at(1), 0xE1);
  EXPECT_EQ(t.at(3), 0);
}

TEST(Text, LongTextsUseAWiderLength) {
  Text<4096> path(std::string(5000, 'p'));
  EXPECT_EQ(path.size(), 4096u);
}

TEST(UpperCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(upper_case("c:\\bbs\\door.sys"), "C:\\BBS\\DOOR.SYS");
  // The backquote and the brace are the ASCII neighbours of a and z, so a range one too wide at
  // either end would show.
  EXPECT_EQ(upper_case("\x81\x82 z{`a"), "\x81\x82 Z{`A");  // ü, é and punctuation stay
  EXPECT_EQ(upper_case(""), "");
}
