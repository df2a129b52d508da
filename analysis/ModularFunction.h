// ModularFunction: a function held as the diagrams of its modules. Each module is a diagram
// over events' variables and the variables of the modules directly inside it; a module's
// variable stands for the module in the one module that uses it, and no two modules share
// an event, so a module's variable is independent of every other variable it meets: the
// probability of the whole is that of the root's diagram with each module's variable at
// the module's probability, and its cut sets those of the root with each module's variable
// replaced by the module's cut sets. A plain diagram is the modular function of one module.
// Invariants: modules are listed before the modules that use them, the root last; module
// variables appear in no other module's diagram and are no event's.
#pragma once

#include "kernel/Bdd.h"

#include <limits>
#include <unordered_map>
#include <vector>

struct ModularFunction
{
    static constexpr unsigned kNoVariable = std::numeric_limits<unsigned>::max();
    static constexpr int kNoModule = -1;

    struct Module
    {
        qdd::Bdd function;
        unsigned variable = kNoVariable; // the variable standing for it; none for the root
        int parent = kNoModule;          // the module whose diagram holds that variable
    };
    std::vector<Module> modules;
    std::unordered_map<unsigned, int> moduleOfVariable;

    ModularFunction() = default;
    // The function of one plain diagram.
    explicit ModularFunction(const qdd::Bdd &plain) { modules.push_back({plain}); }

    bool isNull() const { return modules.empty(); }
    const qdd::Bdd &root() const { return modules.back().function; }
    int rootModule() const { return int(modules.size()) - 1; }
    // The module variable `index` stands for, kNoModule for an event's variable.
    int moduleOf(unsigned index) const
    {
        const auto found = moduleOfVariable.find(index);
        return found == moduleOfVariable.end() ? kNoModule : found->second;
    }
    // Adds a module; its variable, unless kNoVariable, must be new.
    int add(const qdd::Bdd &function, unsigned variable)
    {
        const int module = int(modules.size());
        modules.push_back({function, variable, kNoModule});
        if (variable != kNoVariable)
            moduleOfVariable.emplace(variable, module);
        return module;
    }
};
