import { useEffect } from 'react';

import { useShowToast } from '../../components/toasts/useToasts';
import { CREDIT_UPDATED, TOPUP_PACKS } from './cloudAccountLogic';
import { LowBalanceBanner } from './LowBalanceBanner';
import { OutOfCreditDialog } from './OutOfCreditDialog';
import { TopUpDialog } from './TopUpDialog';
import type { CloudAccount } from './useCloudAccount';

export function CloudDialogs({ cloud }: { cloud: CloudAccount }) {
  const pick = (pack: number) => void cloud.startTopUp(pack);
  // The out-of-credit question closed by itself because the credit is back: say why it went.
  const showToast = useShowToast();
  useEffect(() => {
    if (cloud.creditUpdates > 0) showToast(CREDIT_UPDATED, 'success');
  }, [cloud.creditUpdates, showToast]);
  return (
    <>
      <LowBalanceBanner
        visible={cloud.lowBalanceVisible}
        onTopUp={() => {
          cloud.dismissLowBalance();
          cloud.openTopUp();
        }}
        onDismiss={cloud.dismissLowBalance}
      />
      <TopUpDialog
        open={cloud.topUpOpen}
        packs={TOPUP_PACKS}
        status={cloud.topUpStatus}
        error={cloud.topUpError}
        onPick={pick}
        onClose={cloud.closeTopUp}
        onStopWaiting={cloud.stopWaiting}
      />
      <OutOfCreditDialog
        open={cloud.outOfCreditOpen}
        packs={TOPUP_PACKS}
        status={cloud.topUpStatus}
        error={cloud.topUpError}
        onPick={pick}
        onCancel={cloud.closeOutOfCredit}
        onStopWaiting={cloud.stopWaiting}
      />
    </>
  );
}
