#pragma once

#include "platform/coreml/program/Operation.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::program {

// Every operation the runtime can run, by name and opset. The table is
// assembled once from the operation families (see OperationTables.h).
class OperationRegistry {
public:
    static const OperationRegistry& shared();

    // The newest definition of `name` not newer than `opset`; nullptr when
    // the runtime does not know the operation for that opset.
    const OperationDefinition* find(std::string_view name, int opset) const;
    std::vector<std::string> names() const;

private:
    OperationRegistry();
    std::map<std::string, std::vector<OperationDefinition>, std::less<>> definitions_;
};

} // namespace platform::coreml::program
