// The command loop every probe program runs: one command per line on standard input, one
// reply line on standard output, "quit" to end. An engine error answers "ERR <code>", any
// other exception "ERR <message>".
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "engine/core/ombrix_errors.h"

namespace ombrix::testing {

// Answer(Command, Arguments) -> the reply line.
template <class TAnswer>
void RunProbeLoop(TAnswer&& Answer) {
    std::string Line;
    while (std::getline(std::cin, Line)) {
        std::istringstream Args(Line);
        std::string Command;
        Args >> Command;
        if (Command == "quit") break;
        std::string Reply;
        try {
            Reply = Answer(Command, Args);
        } catch (const EOMBRIXEngineError& E) {
            Reply = "ERR " + std::to_string(E.ErrorCode());
        } catch (const std::exception& E) {
            Reply = std::string("ERR ") + E.what();
        }
        std::cout << Reply << std::endl;
    }
}

}  // namespace ombrix::testing
