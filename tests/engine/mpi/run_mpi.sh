#!/bin/sh
# Starts an MPI job the way the tests need it on any machine: more ranks than cores allowed,
# no core binding (a rank's OpenMP threads must not share one core), no help banners on
# standard error, and, only when running as root, Open MPI's consent to that.
# Usage: run_mpi.sh <ranks> <program> [arguments...]
ranks=$1
shift
if [ "$(id -u)" = 0 ]; then
  set -- --allow-run-as-root "$@"
fi
exec "${MPIEXEC:-mpirun}" -q --oversubscribe --bind-to none -n "$ranks" "$@"
