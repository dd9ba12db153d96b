// A module linked as Brisdale.auf is, with one static constructor: its link must fail
// (plugin/Brisdale.ld), since nothing would run the constructor.
int g_constructed = 0;

struct SetsAFlag {
  SetsAFlag() { g_constructed = 1; }
};

SetsAFlag g_setsAFlag;
