#!/usr/bin/env bash
# Installs what is missing, builds the client and the local fake servers (nothing else), and
# starts the client. The fakes are build/orvale-fake, build/tavrin-fake and build/ai-fake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target lettra --target orvale-fake --target tavrin-fake --target ai-fake
exec build/host/lettra "$@"
