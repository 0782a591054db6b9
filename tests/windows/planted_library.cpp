// A DLL that the tests put beside their own executable, where the ordinary
// DLL search would find it first.
extern "C" __declspec(dllexport) int plantedExport(void)
{
    return 7;
}
