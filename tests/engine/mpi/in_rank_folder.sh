#!/bin/sh
# Runs a program of an MPI job in its rank's own folder, <base>/rank<N>, as if every rank ran on
# a host of its own with its own disk. Open MPI's launcher gives each process its rank.
# Usage: in_rank_folder.sh <base> <program> [arguments...]
cd "$1/rank${OMPI_COMM_WORLD_RANK:?not started by Open MPI}" || exit 1
shift
exec "$@"
