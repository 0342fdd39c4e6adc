// The statement code of every block layout against its listing (the
// listing names jump targets as absolute positions), byte checks of the
// control opcodes, and the buffer's capacity rule.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "modules/testing/module_fixture.h"

namespace cvd::test {
namespace {

class StatementLayout : public TModuleCompilerFixture {};

// In a Listing each line starts with the position of its opcode, counted from 1. An expression
// takes an opcode, a two-byte length and its code, so "expr [2]" at 1 is followed by position 6; a
// jump takes five bytes. A change in the size of one instruction therefore shifts the positions
// and targets after it.
struct TLayoutCase {
  const char* Name;
  const char* Text;
  const char* Listing;
};

// Expression operands are listed by their length: the coder's own code is
// its tests' business; what matters here is where every jump lands.
const TLayoutCase kLayouts[] = {
    {"empty module", "", "    1 end\n"},
    {"comments and blank lines only", "\n  .. nothing\n\t\n", "    1 end\n"},
    {"if elsif else",
     "var x = 1\nvar y = 2\nif x > 0\n y := 1\nelsif x < 0\n y := 2\nelse\n y := 3\nend\n",
     "    1 expr [2]\n    6 assign 1\n    9 expr [2]\n   14 assign 2\n   17 cond [6]\n"
     "   26 jumpfalse ->45\n   31 expr [6]\n   40 jump ->82\n   45 cond [6]\n"
     "   54 jumpfalse ->73\n   59 expr [6]\n   68 jump ->82\n   73 expr [6]\n   82 end\n"},
    {"if without else",
     "var x = 1\nif x > 0\n x := 2\nend\n",
     "    1 expr [2]\n    6 assign 1\n    9 cond [6]\n   18 jumpfalse ->32\n   23 expr [6]\n"
     "   32 end\n"},
    {"two statements on one line", "var x = 1\nx := 1; x := 2\n",
     "    1 expr [2]\n    6 assign 1\n    9 expr [6]\n   18 expr [6]\n   27 end\n"},
    {"while", "var i = 0\nwhile i < 3\n i := i + 1\nend\n",
     "    1 expr [2]\n    6 assign 1\n    9 cond [6]\n   18 jumpfalse ->41\n   23 expr [10]\n"
     "   36 jump ->9\n   41 end\n"},
    {"repeat until", "var i = 0\nrepeat\n i := i + 1\nuntil i >= 3\n",
     "    1 expr [2]\n    6 assign 1\n    9 expr [10]\n   22 cond [6]\n   31 jumpfalse ->9\n"
     "   36 end\n"},
    {"for next", "var i = 0\nvar s = 0\nfor i := 1 to 10\n s := s + i\nnext\n",
     "    1 expr [2]\n    6 assign 1\n    9 expr [2]\n   14 assign 2\n   17 expr [6]\n"
     "   26 jump ->44\n   31 expr [10]\n   44 cond [8]\n   55 jumpfalse ->79\n   60 expr [11]\n"
     "   74 jump ->31\n   79 end\n"},
    {"try except finally", "var x = 0\ntry\n x := 1\nexcept\n x := 2\nfinally\n x := 3\nend\n",
     "    1 expr [2]\n    6 assign 1\n    9 try ->29\n   14 expr [6]\n   23 endtry\n"
     "   24 jump ->38\n   29 expr [6]\n   38 expr [6]\n   47 end\n"},
    {"try except", "var x = 0\ntry\n x := 1\nexcept\n x := 2\nend\n",
     "    1 expr [2]\n    6 assign 1\n    9 try ->29\n   14 expr [6]\n   23 endtry\n"
     "   24 jump ->38\n   29 expr [6]\n   38 end\n"},
    {"procedure with return and exit",
     "procedure P(a: Integer): Integer\n if a > 1\n  exit\n end\n return a * 2\nendproc\n",
     "    1 jump ->32\n    6 cond [6]\n   15 jumpfalse ->21\n   20 exit\n   21 expr [6]\n"
     "   30 return\n   31 end\n   32 end\n"},
    {"def, a dllproc and aggregates",
     "var x = 1\ndef d = x\ndllproc labs(n: Integer): Integer LIBRARY 'libc.so.6'\naggregates x, d\n",
     "    1 expr [2]\n    6 assign 1\n    9 value [3]\n   15 redefine 2\n   18 aggregates [3] [3]\n"
     "   31 end\n"},
    {"one-line conditional", "var x = 1\n?x > 0/x := 5\n",
     "    1 expr [2]\n    6 assign 1\n    9 cond [6]\n   18 jumpfalse ->32\n   23 expr [6]\n"
     "   32 end\n"},
};

// The for row shows why targets matter: the start value is set at 17, the jump at 26 passes over
// the step at 31 to reach the test at 44, and the body at 60 ends with a jump back to 31. The step
// thus runs before each test but the first.
TEST_F(StatementLayout, EveryBlockLayoutMatchesItsListing) {
  for (const TLayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.Name);
    // ASSERT, because the listing of a text that did not compile would only add a misleading
    // second failure.
    ASSERT_EQ(Compile(c.Text), 0) << compiler_->ErrorArgument();
    EXPECT_EQ(Listing(), c.Listing);
    // The listing compares text; the verifier walks the bytes themselves and checks that jumps
    // land on an opcode or the end.
    EXPECT_TRUE(VerifyStatementCode(compiler_->Code().Bytes()));
  }
}

TEST_F(StatementLayout, ControlBytesAreLittleEndianAndJumpsRelativeToTheirOperand) {
  ASSERT_EQ(Compile("var i = 0\nwhile i < 3\n i := i + 1\nend\n"), 0);
  // Listing positions count from 1 and substr from 0, so the jumpfalse at 18 begins at index 17.
  // The expected bytes carry an explicit length, since a plain literal would end at its first zero
  // byte.
  const std::string_view code = compiler_->Code().Bytes();
  // jumpfalse at 18: operand at 19 leads to 41, so it holds 22.
  EXPECT_EQ(code.substr(17, 5), std::string_view("\x01\x16\x00\x00\x00", 5));
  // jump back at 36: operand at 37 leads to 9, so it holds -28.
  EXPECT_EQ(code.substr(35, 5), std::string_view("\x00\xE4\xFF\xFF\xFF", 5));
  EXPECT_EQ(code.back(), '\x02');
}

TEST_F(StatementLayout, LineMarkersPrecedeEveryCompiledLineWithDebugInformation) {
  // Must be set before Compile, which writes the markers into the code.
  compiler_->DebugInfo = true;
  ASSERT_EQ(Compile("var x = 1\n\n.. note\nx := 2\n"), 0);
  EXPECT_EQ(Listing(),
            "    1 line 1:1\n    6 expr [2]\n   11 assign 1\n   14 line 1:4\n   19 expr [6]\n"
            "   28 end\n");
}

TEST(StatementCodeBuffer, RecordedCapacityGrowsInItsStepsUpToTheCap) {
  TCvdCodeBuffer buffer;
  EXPECT_TRUE(buffer.EmitOp(TCvdStatementOp::kEnd));
  // A single byte of code already records a whole step.
  EXPECT_EQ(buffer.Capacity(), kCapacityStep);
  // One string longer than a step still leaves the capacity above the
  // code, since the file stores the capacity and the code within it.
  const std::string big(3 * kCapacityStep, 'x');
  EXPECT_TRUE(buffer.EmitString(big));
  EXPECT_GE(buffer.Capacity(), buffer.Length());
  EXPECT_TRUE(buffer.IsConsistent());
  // 70000 does not fit the two-byte length, whose largest value is 65535, so the string is
  // refused.
  EXPECT_FALSE(buffer.EmitString(std::string(70000, 'y')));  // beyond a u16 length

  TCvdCodeBuffer full;
  const std::string chunk(60000, 'z');
  bool refused = false;
  // Stops at the first refusal. The 600 rounds, 36 million bytes at most, only keep the loop
  // finite should the cap fail to work.
  for (int i = 0; i < 600 && !refused; ++i) refused = !full.EmitString(chunk);
  EXPECT_TRUE(refused);
  EXPECT_LE(full.Capacity() + kCapacityReserve, kMaxStatementCode + kCapacityStep);
  // A refused write must leave the buffer usable.
  EXPECT_TRUE(full.IsConsistent());
}

// What a run built from the bytes must never outlive them: every change
// drops it, and a swap takes it along with the bytes.
TEST(StatementCodeBuffer, WhatIsBuiltFromTheBytesGoesWithEveryChange) {
  // Empty on purpose: only the pointer's presence and identity are tested.
  struct TBuilt : TCvdCodeBuffer::TDerived {};
  using TChange = void (*)(TCvdCodeBuffer&);
  const TChange changes[] = {
      [](TCvdCodeBuffer& c) { c.EmitOp(TCvdStatementOp::kEnd); },
      [](TCvdCodeBuffer& c) { c.EmitU16(7); },
      [](TCvdCodeBuffer& c) { c.EmitU32(7); },
      [](TCvdCodeBuffer& c) { c.EmitString("ab"); },
      [](TCvdCodeBuffer& c) { c.EmitJump(TCvdStatementOp::kJump); },
      [](TCvdCodeBuffer& c) { c.PatchJump(2, 6); },
      [](TCvdCodeBuffer& c) { c.Patch(6, "\x21"); },
      [](TCvdCodeBuffer& c) { c.Prepend("\x02"); },
      [](TCvdCodeBuffer& c) { c.DropLast(); },
      [](TCvdCodeBuffer& c) { c.Clear(); },
      [](TCvdCodeBuffer& c) { c.Assign("\x02", kCapacityStep); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    TCvdCodeBuffer code;
    // A jump whose operand at 2 holds 4 and so leads to 6, the end opcode. The length is given
    // because the first byte is zero.
    code.Assign(std::string("\x00\x04\x00\x00\x00\x02", 6), kCapacityStep);
    // Set after Assign, since Assign drops it too, as the last change in the table checks.
    code.SetDerived(std::make_shared<TBuilt>());
    changes[i](code);
    EXPECT_EQ(code.Derived(), nullptr) << "change " << i;
  }
  TCvdCodeBuffer a, b;
  a.Assign("\x02", kCapacityStep);
  const auto built = std::make_shared<TBuilt>();
  a.SetDerived(built);
  a.Swap(b);
  // b had nothing attached, so a is left with nothing, while b now holds the very object that
  // belonged to the bytes it received.
  EXPECT_EQ(a.Derived(), nullptr);
  EXPECT_EQ(b.Derived(), built);
  EXPECT_EQ(b.Bytes(), "\x02");
}

TEST(StatementCodeReader, ReadsNeverPassTheEndAndTheVerifierRefusesBadCode) {
  // The string claims five bytes and only two follow, so the reader returns an empty string and Ok
  // turns false. The literal is split because "ab" would otherwise be read as part of the hex
  // escape.
  TCvdStatementReader r(std::string_view("\x06\x05\x00" "ab", 5));
  EXPECT_EQ(r.U8(), 6);
  EXPECT_TRUE(r.String().empty());
  EXPECT_FALSE(r.Ok());
  // Jump operands count from their own position, 2 in these cases: 4 leads to 6, just past five
  // bytes of code, which is allowed; 1 leads to 3, inside the operand; -16 leads before the start.
  const struct {
    const char* Name;
    std::string Code;
    bool Valid;
  } cases[] = {
      {"end", std::string("\x02", 1), true},
      {"unassigned opcode", std::string("\x0E", 1), false},
      {"above the table", std::string("\x27", 1), false},
      {"short operand", std::string("\x03\x01", 2), false},
      {"jump to the end", std::string("\x00\x04\x00\x00\x00", 5), true},
      {"jump into an operand", std::string("\x00\x01\x00\x00\x00\x02", 6), false},
      {"jump before the start", std::string("\x00\xF0\xFF\xFF\xFF", 5), false},
      {"string past the end", std::string("\x06\xFF\xFF", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyStatementCode(c.Code), c.Valid) << c.Name;
}

}  // namespace
}  // namespace cvd::test
