// PrimeImplicants: the complete family of prime implicants of a function given as a BDD,
// by Coudert and Madre's recursion on the diagram, as a ZDD over literals. For f with top
// variable x and cofactors f1 (x true) and f0 (x false):
//   PI(f) = PI(f0 & f1)  u  {not x} x (PI(f0) \ PI(f0 & f1))  u  {x} x (PI(f1) \ PI(f0 & f1)).
// A prime implicant without x is one of f0 & f1; one with a literal of x is, without it, a
// prime implicant of that cofactor that does not imply the other one. Since every prime
// implicant of f0 & f1 that lies inside a prime implicant of f0 equals it, the set
// difference is the ZDD's subsumption removal.
// Literals as ZDD variables: 2l is the variable at level l of the manager's order, 2l + 1 its
// negation, so both literals of a variable come before those of the variables below it, as
// the recursion builds them; automatic reordering is paused meanwhile, so the levels stay.
// literalVariable() maps a literal back to its BDD variable index.
// Each function met is expanded once (memo by node handle, complement included); the
// recursion is as deep as the diagram has variables. Failures of the kernel (memory
// budget) leave as its exceptions.
#pragma once

#include "kernel/Bdd.h"
#include "kernel/Zdd.h"

namespace qdd {
class Manager;
}

namespace prime_implicants {

qdd::Zdd of(const qdd::Bdd &f);

// The literals of the variable at `level`.
inline unsigned positive(unsigned level)
{
    return 2 * level;
}
inline unsigned negative(unsigned level)
{
    return 2 * level + 1;
}
inline unsigned levelOf(unsigned literal)
{
    return literal / 2;
}
// The BDD variable index of a literal, with the manager's order as it stands.
unsigned variableOf(const qdd::Manager &manager, unsigned literal);
inline bool isNegative(unsigned literal)
{
    return (literal & 1) != 0;
}

} // namespace prime_implicants
