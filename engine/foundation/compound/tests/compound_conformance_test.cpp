// The file-system conformance suite on compound files: inside a compound
// file on the operating system's files, and on an in-memory host.
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/tests/compound_test_support.h"
#include "engine/foundation/testing/memory_compound_host.h"
#include "engine/foundation/testing/file_system_conformance.h"
#include "engine/foundation/testing/temp_directory.h"

namespace cvd {
namespace {

using testing_support::FileSystemConformance;
using testing_support::TFileSystemFactory;
using testing_support::TFileSystemUnderTest;

// Runs the conformance suite against a freshly created compound file; the two subjects below
// differ only in the hosts and file name they pass in.
class TCompoundSubject final : public TFileSystemUnderTest {
 public:
  explicit TCompoundSubject(ThvCompoundHostFactory& hosts, const std::string& fileName)
      : fs_(hosts) {
    // The name has to be set first, since creating and opening both take it from this field.
    fs_.FileName = fileName;
    fs_.CreateCompoundFile();
    fs_.Open();
  }
  ThvFileSystem& FileSystem() override { return fs_; }

 private:
  // Declared before fs_, so it is constructed first and destroyed last, spanning the file's whole
  // lifetime.
  test::TFastCompoundTimings timings_;
  ThvCompoundFileIntf fs_;
};

class TOsCompoundSubject final : public TFileSystemUnderTest {
 public:
  TOsCompoundSubject() : subject_(OSCompoundHosts(), dir_.EngineName() + "\\db.cvc") {}
  ThvFileSystem& FileSystem() override { return subject_.FileSystem(); }

 private:
  // Must stay above subject_, whose initializer builds its path from this directory; the reverse
  // destruction order also ends the compound file before its directory.
  testing_support::TTempDirectory dir_;
  TCompoundSubject subject_;
};

class TMemoryCompoundSubject final : public TFileSystemUnderTest {
 public:
  TMemoryCompoundSubject() : subject_(hosts_, "db.cvc") {}
  ThvFileSystem& FileSystem() override { return subject_.FileSystem(); }

 private:
  // Must stay above subject_, which is constructed with a reference to it.
  test::TMemoryHosts hosts_;
  TCompoundSubject subject_;
};

// Each factory call builds a new subject with its own hosts or directory object. GoogleTest needs
// the generated names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Compound, FileSystemConformance,
    testing::Values(TFileSystemFactory{"CompoundOnOs",
                                       [] { return std::make_unique<TOsCompoundSubject>(); }},
                    TFileSystemFactory{"CompoundInMemory",
                                       [] { return std::make_unique<TMemoryCompoundSubject>(); }}),
    testing_support::FactoryName);

}  // namespace
}  // namespace cvd
