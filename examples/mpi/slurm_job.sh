#!/bin/bash
# vortiq-mpi as a SLURM batch job: one rank per node, OpenMP threads on the cores SLURM gives
# each rank. Submit it from the working folder, on a file system every node mounts (every rank
# reads the maps there; rank 0 writes vortiq.ini and the signal files there):
#
#     sbatch --nodes=8 --cpus-per-task=32 examples/mpi/slurm_job.sh commands.txt
#
# The command file is read by rank 0 only. vortiq-mpi must be on the PATH of every node (or
# give its path in VORTIQ_MPI).
#SBATCH --job-name=vortiq
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=8
#SBATCH --exclusive
#SBATCH --time=12:00:00
#SBATCH --output=vortiq-%j.out
#SBATCH --error=vortiq-%j.err
set -euo pipefail

commands=${1:?usage: sbatch examples/mpi/slurm_job.sh COMMAND-FILE}
program=${VORTIQ_MPI:-vortiq-mpi}

# One OpenMP thread per core the rank was given; srun does not pass --cpus-per-task on by
# itself (SLURM 22.05 and later).
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
export SRUN_CPUS_PER_TASK=${SLURM_CPUS_PER_TASK:-1}
export OMP_PLACES=cores OMP_PROC_BIND=close

# srun starts the ranks through PMIx, which Debian's Open MPI speaks. The batch system's
# signals (scancel --signal=INT, the time limit's SIGTERM) reach every rank, which stop within
# one kernel with the status vortiq gives. Within an allocation, mpirun works too:
#     mpirun -q --map-by ppr:1:node --bind-to none -x OMP_NUM_THREADS "$program" "$commands"
# The job's exit status is the program's: check it (sacct -j JOBID -o JobID,ExitCode), since a
# rank lost on another node may end the job without a message.
exec srun --mpi=pmix --ntasks-per-node=1 "$program" "$commands"
