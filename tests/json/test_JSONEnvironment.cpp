// The JSON tests run as a process does after its start-up: with the class
// store "qz" and its root classes.
#include <gtest/gtest.h>

#include "json/VJSONClassStore.h"

namespace {

class ClassStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { qorv::VJSONClassStore::InitProcessStore(); }
  void TearDown() override { qorv::VJSONClassStore::DeInitProcessStore(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClassStoreEnvironment);

}  // namespace
