"""The types library exports the 64 descriptor accessors and the 13 entity-reference readers,
and hides the descriptor classes and the registration functions; it is marked to stay mapped once loaded (NODELETE).
Usage: exports.py <library>"""

import subprocess
import sys

TYPES = """Request RouteStats SchanStats JLpmStats JLpmDetailStats LpmStats LpmDetailStats
PetraFecStats FecStats FecQuarantineStats LemCmdsStats LemRouteStats InternalState FecCountStats
Host6RouteStats Host6RouteDetailStats TimingMarkers CmdRingStats RestartHelperStats Status
AradVxlanRoutingStatus RestartCompletionStatus AuditRequest TableFapAuditInfo TableAuditInfo
ShadowAuditInfo AuditStatus LpmLevelBits CliConfig AclRoute::Ipv4EgressAclLabel AclRoute::Config
AclRoute::Status""".split()
ENTITIES = """Request LemRouteStats Status AradVxlanRoutingStatus RestartCompletionStatus AuditRequest
TableFapAuditInfo TableAuditInfo ShadowAuditInfo AuditStatus CliConfig AclRoute::Config
AclRoute::Status""".split()


def main(library: str) -> int:
    out = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library], capture_output=True,
                         text=True, check=True).stdout
    symbols = {line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2}
    failures = []
    for t in TYPES:
        for accessor in (f"Hardware::VornL3Unicast::{t}::_fwkType()",
                         f"Hardware::VornL3Unicast::{t}::fwkType() const"):
            if accessor not in symbols:
                failures.append(f"not exported: {accessor}")
    for t in ENTITIES:
        reader = f"Orv::strepToValue<Orv::Ptr<Hardware::VornL3Unicast::{t}> >("
        if not any(s.startswith(f"Orv::Ptr<Hardware::VornL3Unicast::{t}> {reader}") for s in symbols):
            failures.append(f"not exported: the reference reader of {t}")
    dynamic = subprocess.run(["readelf", "-dW", library], capture_output=True, text=True,
                             check=True).stdout
    if not any("FLAGS_1" in line and "NODELETE" in line for line in dynamic.splitlines()):
        failures.append("not marked NODELETE")
    hidden = [s for s in symbols
              if s.startswith("Hardware::") and ("::_Type" in s or "orvInit" in s)]
    failures += [f"exported: {s}" for s in sorted(hidden)]
    for f in failures:
        print(f)
    print(f"{64 - sum(f.startswith('not exported') for f in failures)} of 64 accessors exported, "
          f"{len(hidden)} hidden symbols exported")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
